// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jobs/splitsession.h"

#include "core/jobs/destinationcopy.h"
#include "core/jobs/prepare.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <tuple>

using namespace splitmere;

// Checks how locale variables, sizes and a surveyed folder listing turn into the settings and rows
// of a plan. The plan tests build a DirectoryListing by hand, run it through finishSurvey once,
// and only then hand it to SplitSession::plan, which fills a table and a Plan together. Results
// are read back from the table's cells, from the plan's settings, and from the copy job, index
// settings and copy rows derived from that plan. The last test also shares a plan with a second
// thread while the table moves on to a new one.
TEST(LocaleSettings, FollowTheVariablesInPosixOrder)
{
    struct Case
    {
        const char* name;
        // A name missing from the map is an unset variable; a name mapped to "" is set but empty.
        // Both must fall through to the next variable.
        std::map<std::string, std::string> environment;
        std::string decimalSeparator;
        std::string collationLocale;
    };
    const Case cases[] = {
        { "nothing set", {}, ".", "" },
        { "C", { { "LC_ALL", "C" } }, ".", "C" },
        { "C.UTF-8", { { "LANG", "C.UTF-8" } }, ".", "C.UTF-8" },
        // Named by the environment, whether or not the C library has it installed.
        { "Czech", { { "LANG", "cs_CZ.UTF-8" } }, ",", "cs_CZ.UTF-8" },
        { "German with a modifier", { { "LANG", "de_DE.UTF-8@euro" } }, ",", "de_DE.UTF-8@euro" },
        { "LC_ALL wins", { { "LC_ALL", "en_US.UTF-8" }, { "LANG", "cs_CZ.UTF-8" } }, ".",
            "en_US.UTF-8" },
        { "categories before LANG",
            { { "LC_NUMERIC", "de_DE.UTF-8" }, { "LC_COLLATE", "sv_SE.UTF-8" },
                { "LANG", "en_US.UTF-8" } },
            ",", "sv_SE.UTF-8" },
        { "empty values are not set", { { "LC_ALL", "" }, { "LANG", "fr_FR.UTF-8" } }, ",",
            "fr_FR.UTF-8" },
        { "unknown name", { { "LANG", "xx_YY" } }, ".", "xx_YY" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup reads the case's map, so the locale of the machine running the test has no
        // influence. The returned pointer stays valid because the map outlives the call.
        const LocaleSettings settings = LocaleSettingsFromEnvironment([&](const char* name) {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(settings.decimalSeparator, c.decimalSeparator);
        EXPECT_EQ(settings.collationLocale, c.collationLocale);
    }
}

// The result is in units of 1,048,576 bytes: a total of 1,572,864 gives 1.5, while 4 GiB (4096) is
// held at 650. Totals of zero and of half a unit give 650 too, not 0 or 0.5.
TEST(DefaultSplitSize, IsSixHundredFiftyOrTheTotalWhenSmaller)
{
    constexpr std::int64_t MiB = 1048576;
    struct Case
    {
        std::int64_t total;
        double size;
    } cases[] = {
        { 0, 650 }, // below the box's minimum its bounds are open
        { MiB / 2, 650 },
        { 3 * MiB / 2, 1.5 },
        { 100 * MiB, 100 },
        { 650 * MiB, 650 },
        { 4LL << 30, 650 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(DefaultSplitSize(c.total), c.size) << c.total;
}

// The arguments are seconds elapsed, amount done and total. There is no estimate while nothing is
// done, nor after only half a second, even with half the work finished.
TEST(CopySecondsLeft, WaitsForAPace)
{
    EXPECT_FALSE(CopySecondsLeft(10, 0, 100));
    EXPECT_FALSE(CopySecondsLeft(0.5, 50, 100));
    // 50 units took 2 seconds, so the remaining 50 need 2 more.
    EXPECT_DOUBLE_EQ(CopySecondsLeft(2, 50, 100).value(), 2);
    // More done than the total, as when a source grows, must give zero and not a negative time.
    EXPECT_DOUBLE_EQ(CopySecondsLeft(2, 150, 100).value(), 0);
}

TEST(SplitSession, OrdersByTheNamedLocale)
{
    // Czech sorts "ch" after "h"; the root collation puts it before "d".
    DirectoryListing listing;
    // Appended in plain byte order, which the "C" case keeps, so only real Czech collation can
    // move "ch/" behind "d/".
    for (const char* path : { "/s/", "/s/ch/", "/s/d/", "/s/i/" })
        listing.append(path, 0);
    SplitSession::finishSurvey(listing);
    struct Case
    {
        const char* locale;
        // The root's own row appears as a placeholder, and the other paths are relative to the
        // root.
        std::vector<std::string> order;
    } cases[] = {
        { "C", { "%SEARCHROOTDIR%", "ch/", "d/", "i/" } },
        { "cs_CZ.UTF-8", { "%SEARCHROOTDIR%", "d/", "ch/", "i/" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The locale is fixed when a session is constructed, so each case needs its own; the
        // listing is shared.
        const SplitSession session(LocaleSettings { ".", c.locale });
        AllocationTable table;
        Plan plan;
        session.plan(listing, "/s/", 0, 650, SizeUnit::MB, table, plan);
        std::vector<std::string> order;
        // Row 0 is left out; the paths stand in column 0 from row 1 on.
        for (int r = 1; r < table.rowCount(); ++r)
            order.push_back(table.cell(0, r));
        EXPECT_EQ(order, c.order);
    }
}

TEST(SplitSession, ThePlanCarriesWhatItWasMadeWith)
{
    // No such folder: the index keeps the path as given, and nothing here is big enough to split.
    const std::string root = "/splitmere-absent-source/";
    DirectoryListing listing;
    listing.append(root, 3000);
    listing.append(root + "a/", 5000);
    SplitSession::finishSurvey(listing);
    DestinationMedium vfat;
    vfat.ok = true;
    vfat.fileSystem = FileSystemKind::Fat;
    vfat.clusterBytes = 16384;
    struct Case
    {
        const char* name;
        double size;
        SizeUnit unit;
        MediumKind medium;
        // Zero leaves the choice to the plan: 2048 for the disc, 4096 for NTFS, the destination's
        // own 16384 for the last case.
        std::int64_t clusterBytes;
        bool splitLarge;
        bool manifest;
        // Units are powers of 1024: 650 MB is 650 * 1048576 = 681574400. 4.37 GB comes to
        // 4692251770.88 bytes, and the fraction is dropped.
        std::int64_t capacityBytes;
        MediumModel model;
        std::string indexMedium;
        // Compared as a sequence, so "manifest" has to come before "split-large".
        std::vector<std::string> indexOptions;
    };
    const Case cases[] = {
        { "plain", 650, SizeUnit::MB, MediumKind::PlainSize, 0, false, false, 681574400, {},
            "plain", {} },
        { "plain takes no cluster size", 1.5, SizeUnit::TB, MediumKind::PlainSize, 4096, false,
            true, 1649267441664, {}, "plain", { "manifest" } },
        { "a disc, rounded down to whole bytes", 4.37, SizeUnit::GB, MediumKind::DvdR, 0, true,
            false, 4692251770, { FileSystemKind::DiscUdf, 2048 }, "dvd", { "split-large" } },
        { "a chosen unit", 700, SizeUnit::MB, MediumKind::UsbExFat, 65536, true, true, 734003200,
            { FileSystemKind::ExFat, 65536 }, "exfat", { "manifest", "split-large" } },
        { "the usual unit", 100, SizeUnit::MB, MediumKind::DriveNtfs, 0, false, false, 104857600,
            { FileSystemKind::Ntfs, 4096 }, "ntfs", {} },
        { "the destination's own", 2.5, SizeUnit::GB, MediumKind::SameAsDestination, 0, false,
            false, 2684354560, { FileSystemKind::Fat, 16384 }, "destination", {} },
    };
    const SplitSession session(LocaleSettings { ",", "cs_CZ.UTF-8" });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanTarget target;
        target.mediumKind = c.medium;
        target.clusterBytes = c.clusterBytes;
        target.destination = vfat;
        target.splitLarge = c.splitLarge;
        target.maxDepth = 40;
        target.sourceIdentity = FolderIdentity { 7, 42 };
        AllocationTable table;
        Plan plan;
        session.plan(listing, root, 8000, c.size, c.unit, table, plan, target, c.manifest);

        const PlanSettings& settings = plan.settings;
        EXPECT_EQ(settings.sourceRoot, root);
        EXPECT_EQ(settings.splitSize, c.size);
        EXPECT_EQ(settings.unit, c.unit);
        EXPECT_EQ(settings.capacityBytes, c.capacityBytes);
        EXPECT_EQ(settings.mediumKind, c.medium);
        EXPECT_EQ(settings.medium, c.model);
        // The rows were packed into what a volume of that size leaves its numbered folder.
        if (c.model.fileSystem == FileSystemKind::Plain) {
            EXPECT_EQ(settings.roomBytes, c.capacityBytes);
        } else {
            // Strictly less, because the file system's own structures take part of the volume.
            EXPECT_LT(settings.roomBytes, c.capacityBytes);
            EXPECT_EQ(settings.roomBytes, VolumeRoomBytes(c.model, c.capacityBytes));
        }
        EXPECT_EQ(settings.splitLarge, c.splitLarge);
        EXPECT_EQ(settings.manifest, c.manifest);
        EXPECT_EQ(settings.maxDepth, 40);
        EXPECT_EQ(settings.collationLocale, "cs_CZ.UTF-8");
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(settings.sourceIdentity, (FolderIdentity { 7, 42 }));

        // The copy of the plan takes all of it from the plan, nothing from beside it.
        const DestinationCopy copy = CopyOfPlan(plan, "/splitmere-absent-destination");
        EXPECT_EQ(copy.sourceRoot, root);
        EXPECT_EQ(copy.sourceIdentity, settings.sourceIdentity);
        // The limit is the room, not the capacity, so that a piece of a split file still fits
        // beside the file system's structures.
        EXPECT_EQ(copy.splitLimitBytes, settings.roomBytes);
        EXPECT_EQ(copy.maxDepth, 40);
        EXPECT_EQ(copy.manifest, c.manifest);

        const IndexSettings index = IndexSettingsOf(plan);
        EXPECT_EQ(index.source, root);
        EXPECT_EQ(index.splitSize, c.size);
        EXPECT_EQ(index.unit, c.unit);
        EXPECT_EQ(index.medium, c.indexMedium);
        // The index records the unit the plan settled on, not the one requested: 4096 for the NTFS
        // case, where the target said 0.
        EXPECT_EQ(index.clusterBytes, c.model.clusterBytes);
        EXPECT_EQ(index.options, c.indexOptions);
    }
}

TEST(SplitSession, APlanHeldElsewhereOutlivesTheNextPlan)
{
    constexpr std::int64_t KiB = 1024;
    const std::string root = "/splitmere-absent-source/";
    DirectoryListing listing;
    listing.append(root, 0);
    // Two of these make 1200 KiB, over the 1024 KiB of the first plan, so each needs its own
    // numbered folder. The 2 GB of the second plan holds all three.
    for (const char* folder : { "a/", "b/", "c/" })
        listing.append(root + folder, 600 * KiB);
    SplitSession::finishSurvey(listing);
    const SplitSession session;
    // Copies the values out, so that the rows can be compared after the plan they came from is
    // gone.
    const auto rowsOf = [](const Plan& plan) {
        std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> rows;
        for (const CopyRow& row : CopyRowsOf(plan))
            rows.emplace_back(row.groupPath, row.folder, row.bytes);
        return rows;
    };

    // The window's table shows plan A; a copy's checks take their own pointer to it.
    AllocationTable table;
    auto madeA = std::make_shared<Plan>();
    session.plan(listing, root, 1800 * KiB, 1, SizeUnit::MB, table, *madeA);
    // The plan is filled through a non-const pointer and from here on is reachable only as const,
    // which lets two threads read it without a lock.
    std::shared_ptr<const Plan> shown = std::move(madeA);
    const PlanSettings settingsA = shown->settings;
    const auto rowsA = rowsOf(*shown);
    // Fatal on a mismatch, since rowsA.back() below needs at least one row. The four are the root
    // and its three folders.
    ASSERT_EQ(rowsA.size(), 4u);
    std::promise<void> replanned;
    // The capture takes its own reference to plan A before the pointer is replaced. Nothing
    // between here and set_value() may return early: the future of std::async waits for its thread
    // on destruction, and that thread would still be waiting for the promise.
    auto worker = std::async(
        std::launch::async, [held = shown, replanned = replanned.get_future(), rowsOf]() mutable {
            replanned.wait();
            return std::make_pair(held->settings, rowsOf(*held));
        });

    // A new plan with other settings takes the table and the window's pointer.
    PlanTarget target;
    target.mediumKind = MediumKind::UsbFat32;
    auto madeB = std::make_shared<Plan>();
    session.plan(listing, root, 1800 * KiB, 2, SizeUnit::GB, table, *madeB, target, true);
    // Drops this thread's last reference to plan A, leaving the worker's as the only one that
    // keeps it alive.
    shown = std::move(madeB);
    // Has to come before worker.get(), or both threads would wait for each other.
    replanned.set_value();
    const auto [settingsHeld, rowsHeld] = worker.get();

    EXPECT_EQ(settingsHeld, settingsA);
    EXPECT_EQ(rowsHeld, rowsA);
    EXPECT_EQ(std::get<1>(rowsA.back()), 3) << "one folder each at 1 MB";

    // Compares addresses: the table must refer to the plan it was last filled with, not to plan A
    // or a copy.
    EXPECT_EQ(table.shownPlan(), shown.get());
    EXPECT_EQ(shown->settings.splitSize, 2);
    EXPECT_EQ(shown->settings.unit, SizeUnit::GB);
    EXPECT_EQ(shown->settings.medium.fileSystem, FileSystemKind::Fat);
    EXPECT_TRUE(shown->settings.manifest);
    EXPECT_NE(rowsOf(*shown), rowsA);
}
