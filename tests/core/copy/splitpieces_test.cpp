// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copy.h"

#include "support/copyfixture.h"
#include "support/smallplan.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

/// One line per folder below any numbered folder of out whose mode or modification time differs
/// from its source folder's; also when fewer than two numbered folders hold Big.
std::string FoldersUnlikeTheirSource(const std::string& src, const std::string& out)
{
    namespace fs = std::filesystem;
    std::string faults;
    // Adding the result of Exists counts one for each numbered folder that has Big in it, so the
    // total tells whether the split took place at all.
    int holdingBig = 0;
    for (const fs::directory_entry& volume : fs::directory_iterator(out)) {
        holdingBig += Exists(volume.path() / "Big");
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(volume.path())) {
            // is_directory follows links, so a link to a folder would pass the first test;
            // is_symlink keeps it out. Files are skipped because only folder metadata is compared.
            if (!entry.is_directory() || entry.is_symlink())
                continue;
            // The path below a numbered folder is also the path below src: out/X/Big/sub gives
            // Big/sub, which is held against src/Big/sub. The numbered folder itself has no
            // counterpart, and the recursive iterator does not return it.
            const std::string below = fs::relative(entry.path(), volume.path()).string();
            struct stat copied, source;
            if (::lstat(entry.path().c_str(), &copied) != 0
                || ::lstat((src + "/" + below).c_str(), &source) != 0) {
                faults += entry.path().string() + ": cannot stat\n";
                continue;
            }
            // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type.
            // Times must agree to the nanosecond, so the quarter second the test sets has to
            // survive the copy.
            if ((copied.st_mode & 07777) != (source.st_mode & 07777)
                || copied.st_mtim.tv_sec != source.st_mtim.tv_sec
                || copied.st_mtim.tv_nsec != source.st_mtim.tv_nsec) {
                char line[160];
                // Only whole seconds are printed: a line with equal modes and equal times means
                // that the nanoseconds differ.
                std::snprintf(line, sizeof line, ": mode %o at %lld, source %o at %lld\n",
                    copied.st_mode & 07777, static_cast<long long>(copied.st_mtim.tv_sec),
                    source.st_mode & 07777, static_cast<long long>(source.st_mtim.tv_sec));
                faults += entry.path().string() + line;
            }
        }
    }
    // If Big stayed in one piece, the comparison above could succeed without a split folder ever
    // being looked at, so that counts as a fault too.
    if (holdingBig < 2)
        faults += "Big was not split across numbered folders\n";
    return faults;
}

} // namespace

// A folder split across numbered folders is made in each of them; later rows of a numbered folder
// may write into it again. Each one ends with its source folder's mode and times.
TEST(SplitPieces, EveryFolderMadeForAPieceCarriesItsSourceFolderMetadata)
{
    struct Case
    {
        const char* name;
        mode_t bigMode;
        bool manifest;
        int runs;
        bool asNobody; // where a read-only folder would keep a later row from writing into it
    };
    const Case cases[] = {
        { "one run", 0755, false, 1, false },
        { "with manifests", 0755, true, 1, false },
        { "a second run over the first", 0755, false, 2, false },
        { "a read-only folder, as an ordinary user", 0555, false, 1, true },
        { "a read-only folder, as an ordinary user, twice", 0555, true, 2, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        const std::string out = dir / "out";
        for (const char* folder : { "/Big/sub/deeper", "/Big/sub2", "/Small" })
            MakeDirs(src + folder);
        MakeDirs(out);
        WriteFile(src + "/top", "top");
        // Big gets 4500 bytes of its own and 6000 in its subfolders, 10500 in all. It has to stay
        // large enough to be split, or the closing check reports it.
        for (const char* name : { "/Big/f1", "/Big/f2", "/Big/f3" })
            WriteFile(src + name, std::string(1500, 'b'));
        WriteFile(src + "/Big/sub/s", std::string(3000, 's'));
        WriteFile(src + "/Big/sub/deeper/d", std::string(500, 'd'));
        WriteFile(src + "/Big/sub2/t", std::string(2500, 't'));
        WriteFile(src + "/Small/x", "x");
        // Modes and times are set after every file is in place, because creating an entry in a
        // folder changes that folder's modification time.
        const struct
        {
            const char* folder;
            mode_t mode;
        } folders[] = { { "/Big/sub/deeper", 0700 }, { "/Big/sub", 0750 }, { "/Big/sub2", 0775 },
            { "/Small", 0755 }, { "/Big", c.bigMode } };
        // Each folder gets its own second, from 1577923200 for /Big/sub/deeper to 1577923204 for
        // /Big, so a time taken from the wrong folder shows.
        long long when = 1577923200; // 2020-01-02
        for (const auto& [folder, mode] : folders) {
            if (c.asNobody) {
                // With modes such as 0700 and 0750 an ordinary user can enter these folders only
                // as their owner or through their group.
                ASSERT_EQ(::chown((src + folder).c_str(), 65534, 65534), 0);
            }
            ASSERT_EQ(::chmod((src + folder).c_str(), mode), 0);
            SetMtime(src + folder, when++, 250000000);
        }
        if (c.asNobody) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            ASSERT_EQ(::chown(src.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
        }

        // The child gives up its privileges for good, while the parent keeps its own for the chown
        // calls of the next case. An empty string from the child means no faults.
        ExpectChild(RunInChild([&] {
            if (const std::string setup = c.asNobody ? BecomeNobody() : ""; !setup.empty())
                return setup;
            SmallPlan surveyed(src, c.manifest);
            const Plan plan = surveyed.plan();
            CopyOptions options;
            options.manifest = c.manifest;
            std::string faults;
            // Both runs use the same plan and out, so the second meets folders that already carry
            // their final modes. Metadata is compared once, after the last run.
            for (int run = 1; run <= c.runs; ++run)
                for (const auto& [row, text] :
                    Copy(CopyRowsOf(plan), surveyed.scan.rootPath, out, options))
                    faults += Check(text.starts_with("Directory Copied "), text);
            return faults + FoldersUnlikeTheirSource(src, out);
        }));
    }
}
