// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cellescape.h"
#include "core/medium/medium.h"
#include "support/copyfixture.h"
#include "support/shell.h"
#include "version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using splitmere::cli::EscapeCell;
using splitmere::test::MakeDirs;
using splitmere::test::Quoted;
using splitmere::test::RunCli;
using splitmere::test::RunShell;
using splitmere::test::ShellOutcome;
using splitmere::test::TempDir;
using splitmere::test::WriteFile;

namespace {

// Runs the command-line program on small trees in a temporary folder and checks its exit code,
// output and error text. Most tests build a tree with writeFile, hand the arguments to run, and
// then look at the folders left on disk. A runner put before the program lets a test inject
// failing system calls or signals, drop rights, mount a folder or limit the time; tests that need
// strace, unshare or setpriv skip themselves where these do not work. Exit code 0 means done, 1 a
// copy that did not complete, and 2 a command refused.
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest constructs a new fixture for each test, so each one starts with a temporary folder of
// its own and no test sees another's tree.
class CliTest : public ::testing::Test
{
protected:
    // The content is the letter x throughout, so expected bytes can be rebuilt from the size
    // alone, and files of equal size are identical. Parent folders are made as needed.
    void writeFile(const fs::path& relative, std::size_t bytes)
    {
        MakeDirs((m_dir / relative).parent_path());
        WriteFile(m_dir / relative, std::string(bytes, 'x'));
    }

    // The runner goes in front of the program's own command line, so one that isn't empty has to
    // end with a space, as those passed in these tests do.
    ShellOutcome run(const std::string& arguments, const std::string& runner = "")
    {
        return RunCli(arguments, runner);
    }

    static std::string quoted(const fs::path& p) { return Quoted(p); }

    /// strace is there and allowed to trace a child here.
    static bool canTrace()
    {
        // Tracing a real child tests both conditions at once: a missing strace and a refused trace
        // each give a non-zero status.
        return std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
    }

    /// A row of src/big that claims more than the bytes after which the destination is flushed
    /// while the row is copied: a sparse file of 80 MiB, hardly any of it written.
    void writeBigSparseRow()
    {
        writeFile("src/big/a.txt", 1000);
        // 80 << 20 is 83886080 bytes. Growing the file leaves a hole after the first 1000 bytes,
        // so the row counts as large without taking up the space.
        fs::resize_file(m_dir / "src/big/a.txt", std::uintmax_t { 80 } << 20);
    }

    TempDir m_temp;
    // Initialized from m_temp, so it has to stay declared after it: members are initialized in the
    // order of their declaration.
    fs::path m_dir = m_temp.path();
};

// A byte that belongs to no valid UTF-8 sequence is written as \x and two hex digits, each byte on
// its own. The lone e9 announces three bytes but a slash follows; c0 af is a two-byte spelling of
// the slash; ed a0 80 would encode U+D800, which UTF-8 forbids. The backslash is doubled, so a
// name that really contains \t cannot be taken for one with a tab.
TEST(CellEscape, EscapesControlsAndInvalidUtf8)
{
    struct Case
    {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        { "plain", "photos/2019/", "photos/2019/" },
        { "controls", "a\\b\tc\nd\re", "a\\\\b\\tc\\nd\\re" },
        { "valid utf-8 kept", "caf\xc3\xa9/", "caf\xc3\xa9/" },
        { "latin-1 byte", "caf\xe9/", "caf\\xe9/" },
        { "truncated sequence", "\xe2\x82", "\\xe2\\x82" },
        { "overlong slash", "\xc0\xaf", "\\xc0\\xaf" },
        { "surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeCell(c.in), c.out);
    }
}

// The row for the files directly in the source and Music/ add up to 701000 bytes. The 900000 of
// photos/, which include its subfolder 2019, would make 1601000, more than 1048576, so photos/
// opens Directory 2.
TEST_F(CliTest, PlanPrintsTheWindowTableForScripts)
{
    const fs::path source = m_dir / "src";
    writeFile("src/top.txt", 1000);
    writeFile("src/Music/a.mp3", 700000);
    writeFile("src/photos/b.jpg", 600000);
    writeFile("src/photos/2019/c.jpg", 300000);

    const ShellOutcome o = run("plan " + quoted(source) + " --size 1 --unit MB --tsv");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out,
        "Est No. Dirs:2\n"
        "Directory\tTotal Size\tAllocated Directory\tSize (bytes)\n"
        "%SEARCHROOTDIR%\t1000 Bytes\tDirectory 1\t1000\n"
        "Music/\t683.6 KB\tDirectory 1\t700000\n"
        "photos/\t878.9 KB\tDirectory 2\t900000\n");

    // Without --size the window's default holds: the whole 1.53 MiB tree in one folder.
    const ShellOutcome defaults = run("plan " + quoted(source));
    EXPECT_EQ(defaults.exitCode, 0) << defaults.err;
    EXPECT_EQ(defaults.out,
        "Est No. Dirs:1\n"
        "Directory        Total Size  Allocated Directory  Size (bytes)\n"
        "%SEARCHROOTDIR%  1000 Bytes  Directory 1          1000\n"
        "Music/           683.6 KB    Directory 1          700000\n"
        "photos/          878.9 KB    Directory 1          900000\n");
}

// The total is 2048 + 1025 = 3073 bytes, shown as 3.0 KB. In the listing each folder shows only
// the files directly in it, so the source has 2048 and not 3073. The count of directories leaves
// out the source itself, while the empty folder is counted and listed with 0.
TEST_F(CliTest, SurveyPrintsFiguresAndEscapedListing)
{
    const fs::path source = m_dir / "src";
    writeFile("src/a.bin", 2048);
    writeFile("src/tab\there/b.bin", 1025);
    fs::create_directories(source / "caf\xe9");

    const ShellOutcome o = run("survey " + quoted(source) + " --listing");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // The listing escapes the whole path, so the temporary folder's part of it has to go through
    // the same function before the two are compared.
    const std::string root = EscapeCell(source.string());
    EXPECT_EQ(o.out,
        "Directories: 2\nFiles: 2\nTotal Size: 3.0 KB\n" + root + "/ 2048\n" + root
            + "/caf\\xe9/ 0\n" + root + "/tab\\there/ 1025\n");
}

TEST_F(CliTest, BadUsageExitsWithTwo)
{
    writeFile("a-file", 3);
    const std::string source = quoted(m_dir);
    // Covers no command, an unknown command, a missing argument, sizes that are zero, negative or
    // not a number, an unknown unit, an option of another command, and sources that are missing or
    // not a folder.
    const std::vector<std::string> misuses
        = { std::string(""), "frobnicate " + source, "plan", "plan " + source + " --size 0",
              "plan " + source + " --size -3", "plan " + source + " --size many",
              "plan " + source + " --unit KB", "survey " + source + " --tsv", "copy " + source,
              "survey " + quoted(m_dir / "missing"), "plan " + quoted(m_dir / "a-file") };
    for (const std::string& arguments : misuses) {
        SCOPED_TRACE(arguments);
        const ShellOutcome o = run(arguments);
        EXPECT_EQ(o.exitCode, 2);
        // Nothing may reach the output of a refused command, since a script reading it could take
        // it for a table.
        EXPECT_TRUE(o.out.empty());
        EXPECT_NE(o.err.find("splitmere-cli: "), std::string::npos);
        // Exactly one line break, so the error stays a single line.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    EXPECT_EQ(run("--help").exitCode, 0);
    const ShellOutcome version = run("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "splitmere-cli " + std::string(splitmere::Version) + "\n");
}

TEST_F(CliTest, CopyRefusesTheSourceAndCopiesEveryGroup)
{
    const fs::path source = m_dir / "src";
    writeFile("src/top.txt", 10);
    writeFile("src/Music/a.mp3", 700000);
    writeFile("src/photos/b.jpg", 600000);

    // The same folder spelled in another way: comparing the two arguments as text would miss it.
    const ShellOutcome same = run("copy " + quoted(source) + " " + quoted(m_dir / "src/../src"));
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_EQ(same.err, "Cannot copy to the same directory\n");
    const ShellOutcome inside = run("copy " + quoted(source) + " " + quoted(source / "Music"));
    EXPECT_EQ(inside.exitCode, 2);
    EXPECT_EQ(inside.err, "Cannot have destination as a sub-directory of the Source!\n");

    const fs::path out = m_dir / "out";
    // top.txt and Music take 700010 bytes; another 600000 would pass 1048576, so photos goes into
    // Directory 2.
    const ShellOutcome o = run("copy " + quoted(source) + " " + quoted(out) + " --size 1");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ReadAll(out / "Directory 1/top.txt"), std::string(10, 'x'));
    EXPECT_EQ(fs::file_size(out / "Directory 1/Music/a.mp3"), 700000u);
    EXPECT_EQ(fs::file_size(out / "Directory 2/photos/b.jpg"), 600000u);
    EXPECT_NE(o.out.find("Directory Copied " + (source / "Music").string() + " to "
                  + (out / "Directory 1/Music").string()),
        std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("Error:"), std::string::npos) << o.out;
}

TEST_F(CliTest, ADestinationInsideTheSourceIsRefusedBeforeItIsMade)
{
    // Making a mount namespace needs rights that may be missing here, so a trial run decides
    // whether to skip.
    if (std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs a mount namespace of its own";
    const fs::path source = m_dir / "src";
    writeFile("src/Music/a.mp3", 1000);
    fs::create_directories(m_dir / "mnt");
    struct Case
    {
        const char* name;
        std::string destination;
        std::string runner;
    };
    // In the second runner the word sh after the script becomes $0, so $1 is the source and $2 the
    // mount point. After shift 2 only the program and its arguments are left for exec. The mount
    // exists only within that namespace, so the test has nothing to unmount.
    const Case cases[] = {
        { "by its path", (source / "out").string(), "" },
        // Only the mount says the destination lies in the source, which no path shows.
        { "through a bind mount of the source", (m_dir / "mnt/out").string(),
            "unshare -m sh -c 'mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"' sh "
                + quoted(source) + " " + quoted(m_dir / "mnt") + " " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellOutcome o
            = run("copy " + quoted(source) + " " + quoted(c.destination) + " --size 1", c.runner);
        EXPECT_EQ(o.exitCode, 2) << o.out;
        EXPECT_EQ(o.err, "Cannot have destination as a sub-directory of the Source!\n");
        // Holds for both cases: a folder made through the bind mount would turn up in the source
        // itself.
        EXPECT_FALSE(fs::exists(source / "out"));
    }
}

TEST_F(CliTest, ASourceReplacedAfterTheSurveyIsNotCopied)
{
    if (!canTrace() || std::system("pgrep --help >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace, allowed to trace a child here, and pgrep";
    const fs::path source = m_dir / "src";
    writeFile("src/top", 10);
    writeFile("src/A/a", 10);
    // The other folder has the same names as the source, so a copy that simply opened the paths
    // again would find something at each of them and succeed with the wrong data.
    writeFile("other/top", 20);
    writeFile("other/A/key", 20);
    const fs::path out = m_dir / "out";
    const fs::path log = m_dir / "strace.log";
    // The copy stops at its first mkdir, once the survey is done (making DEST), while the source
    // is put aside and a link to another folder takes its place; then it goes on.
    const ShellOutcome o
        = RunShell("{ LC_ALL=C ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + quoted(log)
            + " -e trace=mkdirat -e inject=mkdirat:signal=SIGSTOP:when=1 " SPLITMERE_CLI " copy "
            + quoted(source) + " " + quoted(out)
            + " --size 1 & s=$!; i=0; until grep -q "
              "'stopped by SIGSTOP' "
            + quoted(log)
            + " 2>/dev/null || [ $i -gt 600 ]; do "
              "i=$((i+1)); sleep 0.1; done; mv "
            + quoted(source) + " " + quoted(m_dir / "src.old") + " && ln -s other " + quoted(source)
            + " && kill -CONT $(pgrep -P $s); wait $s; }");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    // The empty string is the row of the source folder itself, whose files go straight into
    // Directory 1.
    for (const std::string& row : { std::string(), std::string("/A") }) {
        EXPECT_NE(o.out.find("Error:Could Not Copy directory " + source.string() + row + " to "
                      + (out / "Directory 1").string() + row + "\n"),
            std::string::npos)
            << o.out;
    }
    EXPECT_NE(o.err.find(source.string()
                  + ": the source folder was replaced since the survey; survey it again\n"),
        std::string::npos)
        << o.err;
    // Both rows have to fail before anything is made for them, so not even an empty numbered
    // folder is left.
    EXPECT_FALSE(fs::exists(out / "Directory 1"));
}

TEST_F(CliTest, CtrlCAndSigtermStopTheCopyThroughItsCancelPath)
{
    if (!canTrace())
        GTEST_SKIP() << "needs strace, allowed to trace a child here";
    const fs::path source = m_dir / "src";
    // Each of a, b and c holds 700000 bytes, and two together pass 1048576, so each gets a
    // numbered folder of its own: one is in work when the signal comes and two are still waiting.
    writeFile("src/a/one", 350000);
    writeFile("src/a/two", 350000);
    writeFile("src/b/one", 700000);
    writeFile("src/c/one", 700000);
    // A mode unlike the usual default, so the check below can tell whether the interrupted row
    // restored it.
    fs::permissions(source / "a", fs::perms(0750));
    for (const std::string signal : { "SIGINT", "SIGTERM" }) {
        SCOPED_TRACE(signal);
        // A destination for each signal, so that the second round does not find what the first one
        // left.
        const fs::path out = m_dir / ("out-" + signal);
        // The signal comes as each copying thread starts its first file's data, while the first
        // group is in work: a fixed point, with no timing involved.
        const ShellOutcome o = run("copy " + quoted(source) + " " + quoted(out) + " --size 1",
            "strace -f -qq -o /dev/null -e trace=copy_file_range -e inject=copy_file_range:signal="
                + signal + ":when=1 ");
        EXPECT_EQ(o.exitCode, 1) << o.err;
        EXPECT_NE(o.err.find("the copy was stopped"), std::string::npos) << o.err;
        // The group in work and the groups not reached read as stopped, not as failures.
        EXPECT_NE(o.out.find("\nNot copied: cancelled\nNot copied: cancelled\nNot copied: "
                             "cancelled\n"),
            std::string::npos)
            << o.out;
        EXPECT_EQ(o.out.find("Error:"), std::string::npos) << o.out;
        for (const char* group : { "a", "b", "c" })
            EXPECT_NE(o.err.find((source / group).string() + ": cancelled\n"), std::string::npos)
                << o.err;
        // The group in work keeps no half-written file and gets its own mode back; the groups
        // not reached are not started.
        EXPECT_TRUE(splitmere::test::Leftovers(out).empty());
        // Neither of the two files in a may be left, finished or not, since the signal arrives
        // when their data is only starting to be copied.
        EXPECT_TRUE(fs::is_empty(out / "Directory 1/a"));
        EXPECT_EQ(fs::status(out / "Directory 1/a").permissions(), fs::perms(0750));
        EXPECT_FALSE(fs::exists(out / "Directory 2"));
    }
}

// A row of more than the bytes after which the destination is flushed while the row is copied.
// Each thread's first flush fails: the one in the course of the row, on a thread of its own, and
// the source folder's row's flush at its end. The row's own flush at its end then succeeds, yet
// the row is not reported copied.
TEST_F(CliTest, AFlushThatFailsWhileTheRowIsCopiedFailsTheRow)
{
    if (!canTrace())
        GTEST_SKIP() << "needs strace, allowed to trace a child here";
    const fs::path source = m_dir / "src";
    writeBigSparseRow();
    writeFile("src/big/b.txt", 1000);
    const fs::path out = m_dir / "out";
    // A size of 1 GB keeps the 80 MiB row whole in Directory 1. strace counts when=1 for each
    // thread separately, so the first syncfs of every thread returns EIO and later ones go
    // through.
    const ShellOutcome o = run("copy " + quoted(source) + " " + quoted(out) + " --size 1 --unit GB",
        "strace -f -qq -o /dev/null -e trace=syncfs -e inject=syncfs:error=EIO:when=1 ");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_NE(o.out.find("Error:Could Not Copy directory " + (source / "big").string()),
        std::string::npos)
        << o.out;
    // The error names the destination folder that was flushed and not a file, because syncfs
    // reports for the whole file system.
    EXPECT_NE(
        o.err.find((out / "Directory 1").string() + ": Input/output error"), std::string::npos)
        << o.err;
}

// The destination is flushed in the course of a row for what the row writes only: a re-run that
// keeps every file flushes each row once, at its end.
TEST_F(CliTest, ARowIsFlushedInItsCourseForWhatItWritesNotForWhatItKeeps)
{
    if (!canTrace())
        GTEST_SKIP() << "needs strace, allowed to trace a child here";
    const fs::path source = m_dir / "src";
    writeBigSparseRow();
    const fs::path out = m_dir / "out";
    const fs::path trace = m_dir / "trace";
    // Runs the same copy into the same destination on each call, so the second call is the re-run.
    // strace starts the trace file anew each time, and the counts do not add up.
    const auto flushes = [&] {
        const ShellOutcome o = run(
            "copy " + quoted(source) + " " + quoted(out) + " --size 1 --unit GB",
            // The leak check cannot run under a tracer.
            "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + quoted(trace) + " -e trace=syncfs ");
        EXPECT_EQ(o.exitCode, 0) << o.err;
        std::ifstream in(trace);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find("syncfs(") != std::string::npos;
        return count;
    };
    // The source folder's row at its end; the row of big in its course and at its end.
    EXPECT_EQ(flushes(), 3);
    EXPECT_EQ(flushes(), 2);
}

TEST_F(CliTest, AFailingRowExitsWithOneAndSaysWhy)
{
    const fs::path source = m_dir / "src";
    writeFile("src/Music/a.mp3", 700000);
    // Music, with 700000 bytes, is planned into Directory 1 and photos, with 600000, into
    // Directory 2, so only the first is blocked.
    writeFile("src/photos/b.jpg", 600000);
    // A file where the first numbered folder must go fails the rows planned into it.
    writeFile("out/Directory 1", 3);

    const fs::path out = m_dir / "out";
    const ShellOutcome o = run("copy " + quoted(source) + " " + quoted(out) + " --size 1");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_NE(o.out.find("Error:Could Not Copy directory " + (source / "Music").string() + " to "
                  + (out / "Directory 1/Music").string()),
        std::string::npos)
        << o.out;
    // One blocked folder must not stop the rows that go elsewhere.
    EXPECT_NE(o.out.find("Directory Copied " + (source / "photos").string()), std::string::npos)
        << o.out;
    EXPECT_EQ(fs::file_size(out / "Directory 2/photos/b.jpg"), 600000u);
    // One "path: reason" line per failed row.
    const std::string failure = (out / "Directory 1").string() + ": ";
    EXPECT_NE(o.err.find(failure), std::string::npos) << o.err;
}

TEST_F(CliTest, SurveySaysWhatItCouldNotRead)
{
    // Root is needed twice: to switch to another user, and to show that the same tree reads
    // without complaint when modes do not apply.
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv to survey as a user who cannot read a folder";
    writeFile("src/open/a", 10);
    writeFile("src/closed/b", 10);
    // The other user has to be able to pass through each folder on the way, or the survey would
    // fail at the source and not at closed, the one folder meant to be unreadable.
    fs::permissions(m_dir, fs::perms::all);
    fs::permissions(m_dir / "src", fs::perms::all);
    fs::permissions(m_dir / "src/open", fs::perms::all);
    fs::permissions(m_dir / "src/open/a", fs::perms::all);
    fs::permissions(m_dir / "src/closed", fs::perms::none);

    const ShellOutcome readable = run("survey " + quoted(m_dir / "src"));
    EXPECT_EQ(readable.exitCode, 0);
    EXPECT_EQ(readable.out.find("Unreadable"), std::string::npos) << readable.out;

    const ShellOutcome o = run("survey " + quoted(m_dir / "src"),
        "setpriv --reuid=nobody --regid=nogroup --clear-groups ");
    // An unreadable folder is reported but is not a failure: the survey and the plan below still
    // exit with 0.
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("\nUnreadable: 1\n"), std::string::npos) << o.out;
    // A folder may also go unread for being too deep; this one must not be reported under that
    // reason.
    EXPECT_EQ(o.out.find("depth limit"), std::string::npos) << o.out;

    // The plan's table keeps its format; the folder that read as empty is named beside it.
    const ShellOutcome plain = run("plan " + quoted(m_dir / "src"));
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const ShellOutcome plan = run(
        "plan " + quoted(m_dir / "src"), "setpriv --reuid=nobody --regid=nogroup --clear-groups ");
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_EQ(plan.err, "unreadable: " + (m_dir / "src/closed/").string() + "\n");
    // The warning goes to the error stream only, so a script reading the table does not meet a
    // line of another form, while closed/ keeps its row.
    EXPECT_EQ(plan.out.find("unreadable"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("closed/"), std::string::npos) << plan.out;
}

} // namespace

TEST_F(CliTest, ArgumentsAreTakenAsWritten)
{
    writeFile("src/a/file", 3);
    const std::string source = quoted(m_dir / "src");
    // Most of these would pass a lenient number parser, which accepts hex, exponents, signs,
    // leading spaces or inf, or stops at the first character it cannot use and takes 5.5.5 as 5.5.
    // The inner quotes are for the shell, so that the spaces reach the program.
    for (const char* size : { "0x10", "' 5'", "'5 '", "1e3", "+5", "inf", "5.5.5", "." }) {
        SCOPED_TRACE(size);
        EXPECT_EQ(run("plan " + source + " --size " + size).exitCode, 2);
    }
    EXPECT_EQ(run("plan " + source + " --size 4.7").exitCode, 0);

    // After "--", "-h" is a folder to copy, not a request for help.
    writeFile("-h/g/file", 5);
    // Run from inside m_dir, not through run, because the folder has to be given as the bare
    // relative name -h to look like an option.
    const std::string command
        = "cd " + quoted(m_dir) + " && LC_ALL=C " SPLITMERE_CLI " copy -- -h out >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadAll(m_dir / "out/Directory 1/g/file"), std::string(5, 'x'));

    // SOURCE and DEST longer than PATH_MAX, made one component at a time.
    const std::string part(200, 'p');
    std::string longSource = (m_dir / "deep").string();
    int dir = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::mkdirat(dir, "deep", 0755), 0);
    int next = ::openat(dir, "deep", O_RDONLY | O_DIRECTORY);
    ::close(dir);
    // Every call gets a single name relative to an open folder, so none meets the path limit. The
    // child is opened before its parent is closed, and after the loop next is the deepest folder.
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(::mkdirat(next, part.c_str(), 0755), 0);
        dir = ::openat(next, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(next);
        next = dir;
        longSource += "/" + part;
    }
    ASSERT_EQ(::mkdirat(next, "g", 0755), 0);
    const int file = ::openat(next, "g/file", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "long", 4), 4);
    ::close(file);
    ::close(next);
    // Makes sure the path is really over the limit; otherwise the copy would prove nothing.
    ASSERT_GT(longSource.size(), static_cast<std::size_t>(PATH_MAX));
    const ShellOutcome o
        = run("copy '" + longSource + "' '" + longSource + "/../" + part + "-out'");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("Directory Copied " + longSource + "/g to "), std::string::npos) << o.out;
    // rm works component by component; std::filesystem would meet the path limit.
    std::system(("rm -rf " + quoted(m_dir / "deep")).c_str());
}

TEST_F(CliTest, PlanForAMediumCountsWholeClustersAndPieceKindsOnlyWhenSplitting)
{
    const fs::path source = m_dir / "src";
    writeFile("src/top.txt", 1);
    for (const char* name : { "a", "b", "c" })
        writeFile(fs::path("src/small") / name, 1);

    // What exFAT with 128 KiB clusters spends on small/: whole clusters, entries, its path.
    const splitmere::MediumModel exfat { splitmere::FileSystemKind::ExFat, 131072 };
    splitmere::FolderFootprint small;
    for (const char* name : { "a", "b", "c" })
        splitmere::AddFile(small, name, 1);
    // The expected figure comes from the same functions of the medium model, so the test shows
    // that the options reach the model and not that its formula is right.
    const std::int64_t smallOnMedium = splitmere::FolderBytesOnMedium(exfat, small, 3)
        + splitmere::GroupPathBytes(exfat, "small/");
    // A lower bound that needs no model: three files of one byte take a whole cluster each, 3 *
    // 131072 = 393216 bytes.
    ASSERT_GE(smallOnMedium, 3 * 131072);

    const ShellOutcome o
        = run("plan " + quoted(source) + " --size 10 --medium exfat --cluster 131072 --tsv");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // The line break right after the fourth heading shows that there is no Piece column without
    // --split-large.
    EXPECT_NE(o.out.find("\nDirectory\tTotal Size\tAllocated Directory\tSize (bytes)\n"),
        std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\nsmall/\t"), std::string::npos) << o.out;
    EXPECT_NE(
        o.out.find("\tDirectory 1\t" + std::to_string(smallOnMedium) + "\n"), std::string::npos)
        << o.out;

    const ShellOutcome pieces = run("plan " + quoted(source) + " --size 10 --split-large --tsv");
    EXPECT_EQ(pieces.exitCode, 0) << pieces.err;
    EXPECT_NE(pieces.out.find("Directory\tTotal Size\tAllocated Directory\tSize (bytes)\tPiece\n"),
        std::string::npos)
        << pieces.out;
    EXPECT_NE(
        pieces.out.find("%SEARCHROOTDIR%\t1 Bytes\tDirectory 1\t1\troot\n"), std::string::npos)
        << pieces.out;
    // Without a medium the size is the plain sum of the bytes, 3, and a folder that fits whole is
    // a single piece of kind subtree.
    EXPECT_NE(pieces.out.find("small/\t3 Bytes\tDirectory 1\t3\tsubtree\n"), std::string::npos)
        << pieces.out;

    const ShellOutcome unknown = run("plan " + quoted(source) + " --medium floppy");
    EXPECT_EQ(unknown.exitCode, 2);
    // 3000 is not a power of two and is refused as a cluster size.
    EXPECT_EQ(run("plan " + quoted(source) + " --cluster 3000").exitCode, 2);
}

TEST_F(CliTest, SplitFolderPiecesMergeBackIntoTheSource)
{
    const fs::path source = m_dir / "src";
    writeFile("src/top.txt", 10);
    for (int i = 0; i < 30; ++i)
        writeFile("src/Photos/img" + std::to_string(i) + ".jpg", 100000 + i);
    for (int i = 0; i < 12; ++i)
        writeFile("src/Photos/2019/p" + std::to_string(i) + ".jpg", 100000);
    writeFile("src/Photos/2020/deep/q.jpg", 200000);
    // An empty folder holds no file that would carry it along, so it is lost unless a piece takes
    // it explicitly.
    fs::create_directories(source / "Photos/empty");

    const fs::path out = m_dir / "out";
    const ShellOutcome o
        = run("copy " + quoted(source) + " " + quoted(out) + " --size 1 --split-large");
    EXPECT_EQ(o.exitCode, 0) << o.err << o.out;
    EXPECT_EQ(o.out.find("Error:"), std::string::npos) << o.out;

    // About 4.5 MB in 1 MiB folders: first-fit with pieces stays within one of the quotient.
    int folders = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        EXPECT_TRUE(entry.path().filename().string().starts_with("Directory "));
        ++folders;
    }
    // The files add up to 4400445 bytes, about 4.2 times 1048576, so fewer than 5 folders cannot
    // hold them.
    EXPECT_GE(folders, 5);
    EXPECT_LE(folders, 6);
    const fs::path merged = m_dir / "merged";
    fs::create_directories(merged);
    // The /. after each numbered folder copies what is in it and not the folder itself, so the
    // pieces of Photos merge into one folder again.
    for (const auto& entry : fs::directory_iterator(out))
        ASSERT_EQ(
            std::system(("cp -a " + quoted(entry.path()) + "/. " + quoted(merged)).c_str()), 0);
    // diff -r returns 0 only when both trees have the same names and the same bytes, so it finds
    // lost, extra and altered files alike.
    EXPECT_EQ(std::system(("diff -r " + quoted(source) + " " + quoted(merged)).c_str()), 0);
}

TEST_F(CliTest, NamesTheTargetCannotStoreStopTheCopyUnlessForced)
{
    const fs::path source = m_dir / "src";
    // One name is good, one file has a character FAT32 does not allow, and one folder ends in a
    // dot, so both files and folders are covered.
    writeFile("src/ok.txt", 5);
    writeFile("src/what?.txt", 5);
    writeFile("src/trailing./x", 5);

    const fs::path out = m_dir / "out";
    const ShellOutcome refused
        = run("copy " + quoted(source) + " " + quoted(out) + " --medium fat32");
    EXPECT_EQ(refused.exitCode, 2);
    // All names are checked before the first row is copied, so a refusal prints no progress and
    // makes no numbered folder.
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_NE(refused.err.find("what?.txt: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("trailing./: "), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(out / "Directory 1"));

    // Plain size checks no names, as before.
    const ShellOutcome plain = run("copy " + quoted(source) + " " + quoted(m_dir / "plain"));
    EXPECT_EQ(plain.exitCode, 0) << plain.err;

    // The medium is only a model for the plan; the files are written to the test's own file
    // system, which can store these names, so the forced copy succeeds.
    const ShellOutcome forced
        = run("copy " + quoted(source) + " " + quoted(out) + " --medium fat32 --force");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_TRUE(fs::exists(out / "Directory 1/what?.txt"));
}

// Sizes past what any volume holds are clamped to INT64_MAX bytes once, and every medium models
// that at once; a number past what a double holds is refused.
TEST_F(CliTest, HugeSplitSizesPlanAtOnce)
{
    writeFile("src/a/file", 5);
    const std::string source = quoted(m_dir / "src");
    struct Case
    {
        std::string arguments;
        int exitCode;
    };
    // 9999999 TB is about 1e19 bytes, above the 9.2e18 of INT64_MAX, so it is clamped and still
    // planned. Among the refused, 18446744073709551616 is 2 to the 64th, one more than 64 bits
    // hold, and 1 followed by 400 zeros passes the largest double, about 1.8e308.
    const Case cases[] = {
        { "--size 9999999 --unit TB --medium ext4", 0 },
        { "--size 9999999 --unit TB --medium ext4 --cluster 512", 0 },
        { "--size 100000000000000000000000000000 --unit TB --medium fat32", 0 },
        { "--size 9999999 --unit TB --medium ntfs --split-large --manifest", 0 },
        { "--size 1 --cluster 100000000000000000000000000000", 2 },
        { "--size 1 --cluster 18446744073709551616", 2 },
        { "--size 1" + std::string(400, '0'), 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The group-by-group count of ext4's superblock copies took hours on the first case.
        const ShellOutcome o = run("plan " + source + " " + c.arguments, "timeout 120 ");
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    }
}

TEST_F(CliTest, FoldersThePlanCannotReadAreNamed)
{
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv to plan as a user who cannot read a folder";
    // Big holds 1200010 bytes, more than the 1048576 of --size 1, so it has to be split, and for
    // that its subfolders must be read.
    writeFile("src/Big/a", 600000);
    writeFile("src/Big/b", 600000);
    writeFile("src/Big/locked/c", 10);
    fs::permissions(m_dir, fs::perms::all);
    fs::permissions(m_dir / "src/Big/locked", fs::perms::none);
    const std::string source = quoted(m_dir / "src");
    const std::string nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";

    const ShellOutcome split = run("plan " + source + " --size 1 --split-large", nobody);
    EXPECT_EQ(split.exitCode, 0) << split.err;
    EXPECT_NE(split.err.find("Big/locked/: could not be read to split it (Permission denied)\n"),
        std::string::npos)
        << split.err;

    // With --size 4 everything fits without a split; here it is the FAT32 name check that has to
    // read every folder, and it has a message of its own.
    const ShellOutcome names
        = run("copy " + source + " " + quoted(m_dir / "out") + " --size 4 --medium fat32", nobody);
    EXPECT_NE(
        names.err.find("Big/locked/: could not be read to check its names (Permission denied)\n"),
        std::string::npos)
        << names.err;
}
