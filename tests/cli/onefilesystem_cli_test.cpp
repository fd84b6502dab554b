// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

using namespace splitmere::test;

// A tmpfs mounted as src/m, in a mount namespace of the test's own that the program inherits.
TEST(CliOneFileSystem, SurveyPlanAndCopyLeaveTheMountOut)
{
    TempDir dir;
    const std::string src = dir / "src", out = dir / "out";
    // The body reports through the text it returns, empty when all went well, and adds up its
    // faults instead of stopping at the first.
    ExpectChild(RunInChild([&] {
        MakeDirs(src + "/a");
        MakeDirs(src + "/m");
        WriteFile(src + "/a/f", "aaaa");
        std::string faults = PrivateMounts();
        if (!faults.empty())
            return faults;
        if (::mount("tmpfs", (src + "/m").c_str(), "tmpfs", 0, "size=1M") != 0)
            return std::string("SKIP: cannot mount a tmpfs: ") + std::strerror(errno);
        // Written after the mount, so the file lies on the tmpfs and not in the folder beneath it.
        WriteFile(src + "/m/g", "mm");

        struct Case
        {
            std::string arguments;
            std::string out;
        };
        // 4 bytes in a/f and 2 in m/g make the 6 of the plain survey. With --one-file-system m/
        // goes with its file, leaving 1 folder, 1 file and 4 bytes, and the mount is counted as
        // left out.
        const Case cases[] = {
            { "survey " + Quoted(src), "Directories: 2\nFiles: 2\nTotal Size: 6 Bytes\n" },
            { "survey " + Quoted(src) + " --one-file-system",
                "Directories: 1\nFiles: 1\nTotal Size: 4 Bytes\nLeft out on other file systems: "
                "1\n" },
            { "plan --tsv --one-file-system " + Quoted(src),
                "Est No. Dirs:0\nDirectory\tTotal Size\tAllocated Directory\tSize (bytes)\n"
                "%SEARCHROOTDIR%\t0 Bytes\tDirectory 1\t0\na/\t4 Bytes\tDirectory 1\t4\n" },
        };
        for (const Case& c : cases) {
            const ShellOutcome o = RunCli(c.arguments);
            // The command and both outputs go into the fault, so a failing case can be told from
            // the others.
            faults += Check(o.exitCode == 0 && o.out == c.out, c.arguments + ":\n" + o.out + o.err);
        }

        const ShellOutcome copied
            = RunCli("copy --manifest --one-file-system " + Quoted(src) + " " + Quoted(out));
        // The exit code alone would not show a folder m made in the copy, so the tree is looked at
        // as well.
        faults += Check(copied.exitCode == 0 && !Exists(out + "/Directory 1/m")
                && ReadFile(out + "/Directory 1/a/f") == "aaaa",
            "copy:\n" + copied.out + copied.err);
        // The index holds a plan that stayed: one that crosses is another plan.
        const ShellOutcome crossing = RunCli("copy --manifest " + Quoted(src) + " " + Quoted(out));
        // Only --one-file-system differs from the first copy, and that is enough for exit code 2
        // and a message giving both sets of options.
        faults += Check(crossing.exitCode == 2
                && crossing.err.find("options manifest here, manifest one-file-system in the index")
                    != std::string::npos,
            "crossing:\n" + crossing.err);
        return faults;
    }));
}
