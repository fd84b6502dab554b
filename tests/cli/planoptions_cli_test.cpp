// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <string>

using namespace splitmere::test;

namespace {

/// Four folders that first-fit packs into two 1 MB volumes by putting c/ back beside a/, and the
/// listing order into three.
std::string MakeSource(const TempDir& dir)
{
    const std::string src = dir / "src";
    for (const auto& [name, bytes] :
        { std::pair { "a", 600000 }, { "b", 600000 }, { "c", 300000 }, { "d", 300000 } }) {
        MakeDirs(src + "/" + name);
        WriteFile(src + "/" + name + "/f", std::string(static_cast<std::size_t>(bytes), 'x'));
    }
    return src;
}

TEST(CliKeepOrder, FillsTheFoldersInListingOrderAndSaysWhatItCosts)
{
    TempDir dir;
    const std::string src = MakeSource(dir);
    struct Case
    {
        const char* options;
        const char* rows; // after the root files and a/
        const char* err;
    };
    const Case cases[] = {
        { "",
            "c/\t293.0 KB\tDirectory 1\t300000\n"
            "b/\t585.9 KB\tDirectory 2\t600000\n"
            "d/\t293.0 KB\tDirectory 2\t300000\n",
            "" },
        // The cost goes beside the table, which keeps its form.
        { " --keep-order",
            "b/\t585.9 KB\tDirectory 2\t600000\n"
            "c/\t293.0 KB\tDirectory 2\t300000\n"
            "d/\t293.0 KB\tDirectory 3\t300000\n",
            "Keeping the order takes 1 more folder than the plan would\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const ShellOutcome o = RunCli("plan " + Quoted(src) + " --size 1 --tsv" + c.options);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out,
            std::string("Est No. Dirs:2\n"
                        "Directory\tTotal Size\tAllocated Directory\tSize (bytes)\n"
                        "%SEARCHROOTDIR%\t0 Bytes\tDirectory 1\t0\n"
                        "a/\t585.9 KB\tDirectory 1\t600000\n")
                + c.rows);
        EXPECT_EQ(o.err, c.err);
    }

    // Nothing is said when the order costs nothing.
    const ShellOutcome free = RunCli("plan " + Quoted(src) + " --size 2 --keep-order");
    EXPECT_EQ(free.exitCode, 0) << free.err;
    EXPECT_EQ(free.err, "");

    const std::string dest = dir / "out";
    const ShellOutcome copied
        = RunCli("copy " + Quoted(src) + " " + Quoted(dest) + " --size 1 --keep-order");
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(copied.err, "Keeping the order takes 1 more folder than the plan would\n");
    EXPECT_TRUE(Exists(dest + "/Directory 2/c/f"));
    EXPECT_TRUE(Exists(dest + "/Directory 3/d/f"));

    EXPECT_EQ(RunCli("survey " + Quoted(src) + " --keep-order").exitCode, 2);
}

} // namespace
