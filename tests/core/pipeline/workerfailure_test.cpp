#include "core/copy/copy.h"
#include "core/survey/scan.h"

#include "../copy/copyfixture.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <thread>

using namespace splitmere;
using namespace splitmere::test;

// A failure on any thread of a survey or a copy reaches whoever started the work, instead of
// ending the process.
TEST(WorkerFailure, ReachesTheCaller)
{
    enum class Stage { Survey, Copy };
    struct Case
    {
        const char* name;
        Stage stage;
        bool onCallingThread;
        /// Where the hook throws, relative to the source; "" is any folder below it.
        std::string at;
        /// Copy only: the failed row and the path its outcome names, relative to the source.
        int failedRow;
        std::string failedPath;
    };
    const Case cases[] = {
        { "survey, the calling thread", Stage::Survey, true, "", 0, "" },
        { "survey, a walker it started", Stage::Survey, false, "", 0, "" },
        { "copy, the walking thread", Stage::Copy, true, "d3", 4, "d3" },
        { "copy, a pool thread", Stage::Copy, false, "d5/f1", 6, "d5/f1" },
    };
    constexpr int Groups = 8;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const std::string source = temp / "src";
        for (int g = 0; g < Groups; ++g) {
            const std::string group = source + "/d" + std::to_string(g);
            MakeDirs(group + "/inner");
            for (int f = 0; f < 3; ++f)
                WriteFile(group + "/f" + std::to_string(f), std::string(100 + f, 'x'));
            WriteFile(group + "/inner/g", "inner");
        }

        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> thrown { false };
        auto hook = [&](std::string_view path) {
            const bool onCaller = std::this_thread::get_id() == caller;
            std::string_view relative = path.substr(source.size());
            while (!relative.empty() && relative.front() == '/')
                relative.remove_prefix(1);
            const bool here = c.at.empty() ? !relative.empty() : relative.starts_with(c.at);
            if (onCaller == c.onCallingThread && here && !thrown.exchange(true))
                throw std::runtime_error("injected failure");
            // Slow on the thread that must not fail, so that the one that must surely gets
            // folders to walk, also on a busy machine.
            if (onCaller != c.onCallingThread && c.stage == Stage::Survey)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };

        if (c.stage == Stage::Survey) {
            DirectoryListing listing;
            ScanOptions options;
            options.threads = 2;
            options.useIoUring = false;
            options.folderHook = hook;
            try {
                ScanFolder(source, listing, options);
                ADD_FAILURE() << "the survey ended without the failure";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "injected failure");
            }
            continue;
        }

        std::vector<CopyRow> rows;
        for (int g = 0; g < Groups; ++g)
            rows.push_back({ g + 1, "d" + std::to_string(g) + "/", GroupKind::Subtree, 1, 0 });
        CopyOptions options;
        options.threads = 2;
        options.entryHook = hook;
        MakeDirs(temp / "out");
        std::map<int, CopyOutcome> outcomes;
        CopyGroups(rows, source, temp / "out", options,
            [&](int row, const CopyOutcome& outcome) { outcomes[row] = outcome; });
        EXPECT_TRUE(thrown.load());
        ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(Groups));
        // Only the row where it happened fails; the copy goes on with the rest.
        for (const auto& [row, outcome] : outcomes) {
            SCOPED_TRACE(row);
            if (row != c.failedRow) {
                EXPECT_TRUE(outcome.copied()) << outcome.path << ": " << outcome.reason;
                continue;
            }
            EXPECT_EQ(outcome.status, CopyStatus::Failed);
            EXPECT_EQ(outcome.reason, "an unexpected error stopped the copy");
            EXPECT_EQ(outcome.path, source + "/" + c.failedPath);
        }
    }
}
