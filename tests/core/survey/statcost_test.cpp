// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/statcost.h"

#include <gtest/gtest.h>

using namespace splitmere;

namespace {

// How many of the next `batches` decisions send a batch to the ring.
int RingShare(StatCost& cost, int batches)
{
    int ring = 0;
    for (int i = 0; i < batches; ++i)
        ring += cost.ringPays() ? 1 : 0;
    return ring;
}

} // namespace

TEST(StatCost, MeasuresBothWaysThenSendsBatchesWhereNamesAreCheaper)
{
    struct Case
    {
        const char* name;
        std::int64_t ringNsPerName;
        std::int64_t inlineNsPerName;
        int ringOf64; // of the next 64 decisions, once both ways are measured
    };
    const Case cases[] = {
        { "the ring pays", 500, 1000, 64 - 2 },
        { "inline pays", 2000, 1000, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatCost cost;
        for (int i = 0; i < StatCost::MeasureFirst; ++i) {
            ASSERT_TRUE(cost.ringPays()); // measuring the ring first
            cost.ringBatch(c.ringNsPerName * 100, 100);
        }
        for (int i = 0; i < StatCost::MeasureFirst; ++i) {
            ASSERT_FALSE(cost.ringPays()); // then inline
            cost.inlineRun(c.inlineNsPerName * 10, 10);
        }
        // One batch in ExploreEvery goes the dearer way.
        EXPECT_EQ(RingShare(cost, 64), c.ringOf64);
    }
}

TEST(StatCost, FollowsACostThatChanges)
{
    StatCost cost;
    for (int i = 0; i < StatCost::MeasureFirst; ++i) {
        cost.ringBatch(500 * 100, 100);
        cost.inlineRun(1000 * 10, 10);
    }
    EXPECT_TRUE(cost.ringPays());
    // The ring turns slow (a busy machine, a cold cache): a few samples turn the choice.
    for (int i = 0; i < 8; ++i)
        cost.ringBatch(5000 * 100, 100);
    EXPECT_LE(RingShare(cost, 64), 2);
}
