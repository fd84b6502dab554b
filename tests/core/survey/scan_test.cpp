// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/scan.h"

#include "support/child.h"
#include "support/files.h"
#include "support/treegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/io_uring.h>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace splitmere;

namespace {

using Entries = std::vector<std::pair<std::string, std::int64_t>>;

// Deep fixtures hold one descriptor per level while they are removed.
void RaiseFdLimit()
{
    // Only the soft limit moves, and only upwards, so no privilege is needed: a soft 1024 under a
    // hard 524288 becomes 4096, under a hard 2048 it becomes 2048. A failure is ignored.
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096
        && limit.rlim_max > limit.rlim_cur) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

/// A scratch folder the walk as nobody can reach, with the makers these cases use.
class TempDir : public test::TempDir
{
public:
    TempDir()
    {
        RaiseFdLimit();
        chmod(path().c_str(), 0755);
    }
    std::string at(const std::string& relative) const { return path() + "/" + relative; }

    // The umask cuts mkdir's mode but not chmod's, so the second call makes the mode exact.
    // Parents must exist already. A failed ASSERT returns from this helper alone, and the calling
    // test runs on.
    void folder(const std::string& relative, mode_t mode = 0755) const
    {
        ASSERT_EQ(mkdir(at(relative).c_str(), 0755), 0) << relative;
        chmod(at(relative).c_str(), mode);
    }
    // ftruncate sets the length without writing data. With O_CREAT but no O_EXCL, a name used
    // twice is resized, not refused.
    void file(const std::string& relative, off_t size) const
    {
        const int fd = open(at(relative).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << relative;
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
};

// Leaves the listing in sorted mode. Nothing is sorted here, so comparing the result with a
// literal list checks the listing's own order too.
Entries SortedEntries(DirectoryListing& listing)
{
    listing.setSorted(true);
    Entries out;
    for (std::size_t i = 0; i < listing.count(); ++i) {
        const ListingEntry e = listing.entry(i);
        out.emplace_back(std::string(e.path), e.bytes);
    }
    return out;
}

// For comparisons where order should not matter. Equal paths collapse into one key, so it takes
// the count in ExpectConsistent to notice a folder listed twice.
std::map<std::string, std::int64_t> EntryMap(DirectoryListing& listing)
{
    const Entries sorted = SortedEntries(listing);
    return { sorted.begin(), sorted.end() };
}

// What holds after every complete walk: one entry per folder, entries summing to the total.
void ExpectConsistent(const ScanResult& result, const DirectoryListing& listing)
{
    // An entry holds the bytes of the files directly in its folder. If it held those further down
    // too, nested files would be added once per level and the sum would pass the total.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < listing.count(); ++i)
        sum += listing.entry(i).bytes;
    EXPECT_EQ(sum, result.totals.TotalSize);
    // The source has an entry but is not in FolderCount: five sub-folders give six entries.
    EXPECT_EQ(static_cast<std::int64_t>(listing.count()), result.totals.FolderCount + 1);
    EXPECT_EQ(result.totals.Depth, 0);
    EXPECT_FALSE(result.cancelled);
}

// The iterator's own descriptor is in the count, so results mean something only when compared with
// each other.
int OpenFdCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A chain of nested folders made relative to open handles, so it can pass PATH_MAX.
void MakeChain(const std::string& top, const std::string& name, int levels, off_t fileSize)
{
    // Puts one file f of fileSize into each new folder and none into top: three levels of one byte
    // give 3 folders, 3 files and 3 bytes.
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << "level " << i;
        // The next level is opened through the current handle before that handle is closed, so
        // each call passes one short name and few descriptors are open at a time, whatever the
        // depth.
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(ftruncate(file, fileSize), 0);
        close(file);
    }
    close(fd);
}

} // namespace

// The totals by hand: 100 + 0 + 2000 + 48 + 7 + 5 = 2160 bytes in 6 files, and 5 folders: a, a/b,
// a/b/c, empty and .dot.
TEST(ScanFolder, TotalsAndEntries)
{
    TempDir tmp;
    tmp.file("top.bin", 100);
    tmp.file("empty.bin", 0);
    tmp.folder("a");
    tmp.file("a/one", 2000);
    tmp.file("a/two", 48);
    tmp.folder("a/b"); // files only further down
    tmp.folder("a/b/c");
    tmp.file("a/b/c/deep", 7);
    tmp.folder("empty");
    tmp.folder(".dot");
    tmp.file(".dot/.hidden", 5);
    TempDir other;
    ASSERT_EQ(symlink(tmp.path().c_str(), other.at("link").c_str()), 0);

    struct Case
    {
        const char* name;
        std::string text;
        std::string root;
        int threads;
    };
    // rootPath ends in one slash whether or not the text had one. A source given as a link keeps
    // the link's name in the reported paths, while the folder behind it is walked.
    const Case cases[] = {
        { "plain text, serial", tmp.path(), tmp.path() + "/", 1 },
        { "plain text, parallel", tmp.path(), tmp.path() + "/", 2 },
        { "text ending in a slash", tmp.path() + "/", tmp.path() + "/", 2 },
        { "source named through a link", other.at("link"), other.at("link") + "/", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryListing listing;
        ScanOptions options;
        options.threads = c.threads;
        const ScanResult result = ScanFolder(c.text, listing, options);
        EXPECT_EQ(result.rootPath, c.root);
        EXPECT_EQ(result.totals.TotalSize, 2160);
        EXPECT_EQ(result.totals.FileCount, 6);
        EXPECT_EQ(result.totals.FolderCount, 5);
        EXPECT_EQ(result.totals.MaxDepth, 1000);
        ExpectConsistent(result, listing);
        // a/ gets 2000 + 48 but not the 7 bytes of a/b/c/deep, and folders without files of their
        // own stay in the list with 0. The order is part of the check.
        const Entries expected = {
            { c.root, 100 },
            { c.root + ".dot/", 5 },
            { c.root + "a/", 2048 },
            { c.root + "a/b/", 0 },
            { c.root + "a/b/c/", 7 },
            { c.root + "empty/", 0 },
        };
        EXPECT_EQ(SortedEntries(listing), expected);
    }
}

TEST(ScanFolder, SourceThatCannotBeListedStillCounts)
{
    TempDir tmp;
    tmp.file("plain", 10);
    struct Case
    {
        const char* name;
        std::string text;
    };
    // A file given as the source is not counted as a file. The last text is a single 300-byte
    // name, over the usual limit of 255, so it fails for its length and not for its absence.
    const Case cases[] = {
        { "missing folder", tmp.at("missing") },
        { "a file", tmp.at("plain") },
        { "a path the kernel refuses", std::string(300, 'x') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryListing listing;
        const ScanResult result = ScanFolder(c.text, listing);
        EXPECT_EQ(result.totals.FolderCount, 0);
        EXPECT_EQ(result.totals.FileCount, 0);
        EXPECT_EQ(result.totals.TotalSize, 0);
        EXPECT_EQ(SortedEntries(listing), (Entries { { c.text + "/", 0 } }));
    }
}

TEST(ScanFolder, EmptyTextWalksTheRootFolder)
{
    DirectoryListing listing;
    ScanOptions options;
    // Without the limit the test would walk the whole machine. Level 1 is the source itself, so
    // the folders in / are neither entered nor counted.
    options.maxDepth = 1; // the root's own files only
    const ScanResult result = ScanFolder("", listing, options);
    EXPECT_EQ(result.rootPath, "/");
    ASSERT_EQ(listing.count(), 1u);
    EXPECT_EQ(listing.entry(0).path, "/");
    EXPECT_EQ(result.totals.FolderCount, 0);
}

// Following self or up would walk in circles, and following outside would add 1 MiB. Counting the
// links themselves gives fixed numbers: 8 files, from 6 links, a fifo and a socket, and no
// folders, though three links point at folders.
TEST(ScanFolder, LinksAndSpecialFilesCountWithTheirOwnSize)
{
    TempDir tmp;
    TempDir outside;
    outside.file("big", 1 << 20);
    tmp.folder("src");
    const std::string src = tmp.at("src");
    struct Link
    {
        const char* name;
        std::string target;
    };
    const Link links[] = {
        { "loopA", "loopB" },
        { "loopB", "loopA" },
        { "self", "." },
        { "up", ".." },
        { "dangling", "no/such/file" },
        { "outside", outside.path() },
    };
    std::int64_t linkBytes = 0;
    for (const Link& l : links) {
        ASSERT_EQ(symlink(l.target.c_str(), (src + "/" + l.name).c_str()), 0) << l.name;
        // The size of a symbolic link is the length of its target text: "loopB" counts 5, ".."
        // counts 2. Fifo and socket add 0, so linkBytes is the whole total.
        linkBytes += static_cast<std::int64_t>(l.target.size());
    }
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = src + "/sock";
    // sun_path is a small fixed array, so a long scratch path must stop the test before the copy.
    // Strictly less leaves room for the terminator that strcpy writes.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing the socket does not remove its name from the folder, so the walk still meets it.
    close(sock);

    for (bool ring : { true, false }) {
        SCOPED_TRACE(ring ? "io_uring" : "fstatat");
        DirectoryListing listing;
        ScanOptions options;
        options.useIoUring = ring;
        const ScanResult result = ScanFolder(src, listing, options);
        EXPECT_EQ(result.totals.FileCount, 8);
        EXPECT_EQ(result.totals.TotalSize, linkBytes);
        EXPECT_EQ(result.totals.FolderCount, 0);
        ExpectConsistent(result, listing);
        // Only the off switch can be checked: with the ring asked for, the kernel may still refuse
        // it.
        if (!ring) {
            EXPECT_FALSE(result.usedIoUring);
        }
    }
}

// Covers bytes that cannot occur in UTF-8, white space, a newline, and three names that differ
// only in case. Each name serves for a folder and for the 3-byte file in it, so both counts equal
// names.size().
TEST(ScanFolder, NamesAreBytes)
{
    TempDir tmp;
    const std::vector<std::string> names = {
        "bad\xff\xfe",
        " leading space",
        "new\nline",
        "Case",
        "case",
        "CASE",
        ".dot",
        "tab\tname",
    };
    for (const std::string& name : names) {
        tmp.folder(name);
        tmp.file(name + "/" + name, 3);
    }
    DirectoryListing listing;
    const ScanResult result = ScanFolder(tmp.path(), listing);
    EXPECT_EQ(result.totals.FolderCount, static_cast<std::int64_t>(names.size()));
    EXPECT_EQ(result.totals.FileCount, static_cast<std::int64_t>(names.size()));
    ExpectConsistent(result, listing);
    std::map<std::string, std::int64_t> expected { { tmp.path() + "/", 0 } };
    for (const std::string& name : names)
        expected[tmp.path() + "/" + name + "/"] = 3;
    EXPECT_EQ(EntryMap(listing), expected);
}

// The walk starts at the outermost d, which is level 1 and holds an f of its own. Levels 1 to 1000
// therefore give 999 sub-folders and 1000 one-byte files, and the last four levels of the chain
// are left out.
TEST(ScanFolder, StopsBelowLevelOneThousand)
{
    TempDir tmp;
    MakeChain(tmp.path(), "d", 1004, 1); // with the source, 1005 levels
    for (int threads : { 1, 2 }) {
        SCOPED_TRACE(threads);
        DirectoryListing listing;
        ScanOptions options;
        options.threads = threads;
        const ScanResult result = ScanFolder(tmp.at("d"), listing, options);
        EXPECT_EQ(result.totals.FolderCount, 999);
        EXPECT_EQ(result.totals.FileCount, 1000);
        EXPECT_EQ(result.totals.TotalSize, 1000);
        ExpectConsistent(result, listing);
        const Entries entries = SortedEntries(listing);
        ASSERT_EQ(entries.size(), 1000u);
        // The source plus 999 times "d/" is level 1000. It sorts last because each path is a
        // prefix of the next.
        std::string deepest = tmp.at("d") + "/";
        for (int i = 1; i < 1000; ++i)
            deepest += "d/";
        EXPECT_EQ(entries.back().first, deepest);
    }
}

TEST(ScanFolder, PathsLongerThanPathMax)
{
    TempDir tmp;
    // Each level adds 250 bytes and a slash: 24 * 251 = 6024 bytes below the scratch folder, past
    // the 4096 of PATH_MAX, so the deepest folder cannot be opened by its whole path.
    const std::string name(250, 'n');
    MakeChain(tmp.path(), name, 24, 4096);
    // Handles budget of one: sub-folders are reopened from the source down, past PATH_MAX too.
    for (int budget : { 0, 1 }) {
        SCOPED_TRACE(budget);
        DirectoryListing listing;
        ScanOptions options;
        options.maxOpenFolders = budget;
        const ScanResult result = ScanFolder(tmp.path(), listing, options);
        EXPECT_EQ(result.totals.FolderCount, 24);
        EXPECT_EQ(result.totals.TotalSize, 24 * 4096);
        ExpectConsistent(result, listing);
        const Entries entries = SortedEntries(listing);
        EXPECT_GT(entries.back().first.size(), 6000u);
        EXPECT_EQ(entries.back().second, 4096);
    }
}

TEST(ScanFolder, SparseFileCountsItsFullSize)
{
    TempDir tmp;
    tmp.folder("big");
    // A count cut to 32 bits would give 1 GiB here, and a count of the disk blocks in use would
    // give next to nothing.
    const std::int64_t size = 5LL << 30;
    const int fd = open(tmp.at("big/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The result is kept so that the descriptor is closed on both ways out. The ASSERT in
    // TempDir::file would turn a refused size into a failure instead of a skip.
    const bool grown = ftruncate(fd, size) == 0;
    close(fd);
    if (!grown)
        GTEST_SKIP() << "the file system refuses a 5 GiB sparse file";
    DirectoryListing listing;
    const ScanResult result = ScanFolder(tmp.path(), listing);
    EXPECT_EQ(result.totals.TotalSize, size);
    EXPECT_EQ(EntryMap(listing)[tmp.path() + "/big/"], size);
}

namespace {

// Plain values that can be sent back from a child process. Both ScanToOutcome and the case table
// in ReadErrorsAndFoldersPastTheLimitAreReported fill it by position, so a new or moved field must
// be followed there and in the text ScanInChild writes and reads.
struct Outcome
{
    std::int64_t folders = 0, files = 0, bytes = 0;
    bool usedIoUring = false;
    Entries entries; // sorted
    std::int64_t unreadableFolders = 0, unreadableEntries = 0, pastLimit = 0;
    std::vector<std::string> unreadablePaths, pastLimitPaths;
};

Outcome ScanToOutcome(const std::string& path, const ScanOptions& options = {})
{
    DirectoryListing listing;
    const ScanResult result = ScanFolder(path, listing, options);
    return Outcome { result.totals.FolderCount, result.totals.FileCount, result.totals.TotalSize,
        result.usedIoUring, SortedEntries(listing), result.unreadableFolders,
        result.unreadableEntries, result.foldersPastDepthLimit, result.unreadablePaths,
        result.pastDepthLimitPaths };
}

// The length goes first because a name may hold spaces and newlines: { "a/", "b c/" } becomes the
// three lines "2", "2 a/" and "4 b c/". ReadPaths takes it apart again.
void WritePaths(std::string& text, const std::vector<std::string>& paths)
{
    text += std::to_string(paths.size()) + "\n";
    for (const std::string& p : paths)
        text += std::to_string(p.size()) + " " + p + "\n";
}

// get() drops the one separator after the length, and read() takes the bytes as they are, where >>
// would stop at the first space in a name. The separator after the text is left for the next >>,
// which skips white space.
std::string ReadSized(std::istream& in, std::size_t length)
{
    in.get();
    std::string text(length, '\0');
    in.read(text.data(), static_cast<std::streamsize>(length));
    return text;
}

void ReadPaths(std::istream& in, std::vector<std::string>& paths)
{
    std::size_t count = 0, length = 0;
    in >> count;
    for (std::size_t i = 0; i < count && in >> length; ++i)
        paths.push_back(ReadSized(in, length));
}

// Runs the walk in a child process set up by prepare (which returns false when it cannot be
// done there); the outcome comes back through a pipe, paths length-prefixed as they hold any byte.
bool ScanInChild(const std::string& path, const std::function<bool()>& prepare, Outcome& out,
    const ScanOptions& options = {})
{
    // The marker tells a finished walk from "SKIP" and from whatever else may come back: text
    // without it makes ScanInChild return false and leaves out untouched.
    static const std::string scanned = "scanned\n";
    const std::string text = test::RunInChild([&] {
        if (!prepare())
            return std::string("SKIP");
        const Outcome o = ScanToOutcome(path, options);
        std::string text = scanned + std::to_string(o.folders) + " " + std::to_string(o.files) + " "
            + std::to_string(o.bytes) + " " + std::to_string(o.usedIoUring) + " "
            + std::to_string(o.unreadableFolders) + " " + std::to_string(o.unreadableEntries) + " "
            + std::to_string(o.pastLimit) + "\n";
        WritePaths(text, o.unreadablePaths);
        WritePaths(text, o.pastLimitPaths);
        // No count goes ahead of the entries: they come last, and the reader takes them until the
        // text ends. One entry reads "5 /tmp/ 10".
        for (const auto& [p, b] : o.entries)
            text += std::to_string(p.size()) + " " + p + " " + std::to_string(b) + "\n";
        return text;
    });
    if (!text.starts_with(scanned))
        return false;
    std::istringstream in(text.substr(scanned.size()));
    int ring = 0;
    in >> out.folders >> out.files >> out.bytes >> ring >> out.unreadableFolders
        >> out.unreadableEntries >> out.pastLimit;
    out.usedIoUring = ring != 0;
    ReadPaths(in, out.unreadablePaths);
    ReadPaths(in, out.pastLimitPaths);
    std::size_t length = 0;
    while (in >> length) {
        std::string entryPath = ReadSized(in, length);
        std::int64_t bytes = 0;
        in >> bytes;
        out.entries.emplace_back(std::move(entryPath), bytes);
    }
    // The loop ends when no further length can be read. At the end of the text that sets eof; at
    // something that is no number it sets fail alone, and the result is false.
    return static_cast<bool>(in.eof());
}

bool BecomeNobody() { return test::BecomeNobody().empty(); }

// Has strace fail this process's `when`-th getdents64 call with EIO from here on. False when
// strace is missing or cannot attach within a few seconds.
bool FailGetdentsCall(int when)
{
    // The child becomes strace and attaches to the process that forked it, which polls its own
    // status to see the tracer arrive. `when` counts from the attach, so the walk must follow at
    // once: another folder read in between would use up a count.
    const pid_t self = getpid();
    const pid_t tracer = fork();
    if (tracer == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // dup2 clears close-on-exec on the copies, so descriptors 1 and 2 survive into strace and
        // keep it silent.
        dup2(null, 1);
        dup2(null, 2);
        const std::string inject = "inject=getdents64:error=EIO:when=" + std::to_string(when);
        const std::string pid = std::to_string(self);
        execlp("strace", "strace", "-qq", "-e", "trace=getdents64", "-e", inject.c_str(), "-p",
            pid.c_str(), static_cast<char*>(nullptr));
        // Reached if exec fails, for example without strace installed. _exit leaves alone the exit
        // handlers and stream buffers copied from the parent, which would otherwise run and be
        // flushed twice.
        _exit(127);
    }
    if (tracer < 0)
        return false;
    for (int waited = 0; waited < 500; ++waited) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            // The label is 10 characters long; the process id after it is 0 while nobody traces.
            if (line.rfind("TracerPid:", 0) == 0 && std::stol(line.substr(10)) != 0) {
                // Let strace finish setting up before the calls it counts.
                usleep(200 * 1000);
                return true;
            }
        }
        // WNOHANG gives 0 while the child runs and its id once it has ended, so a missing strace
        // is noticed early and not after the full 500 rounds of 10 ms.
        if (waitpid(tracer, nullptr, WNOHANG) == tracer)
            return false; // strace gave up
        usleep(10 * 1000);
    }
    return false;
}

// What a restrictive container does: io_uring_setup fails with EPERM, everything else runs.
bool RefuseIoUring() { return test::RefuseCalls({ { __NR_io_uring_setup, EPERM } }).empty(); }

} // namespace

// Three folders count: locked, listonly and listonly/sub. locked/inner stays unknown, because the
// names in locked cannot be read.
TEST(ScanFolder, FoldersThatCannotBeReadCountWithZero)
{
    TempDir tmp;
    tmp.file("seen", 10);
    tmp.folder("locked");
    tmp.file("locked/hidden", 999);
    tmp.folder("locked/inner");
    // Listable but not searchable: the names show, their sizes and sub-folders do not.
    tmp.folder("listonly");
    tmp.file("listonly/file", 50);
    tmp.folder("listonly/sub");
    tmp.file("listonly/sub/deeper", 60);
    // The modes drop after the folders are filled, as they would bar an ordinary user from adding
    // to them. Under root the walker is nobody, so the last digit decides: 0 shuts locked, 4 lets
    // listonly be read but not searched. An ordinary user owns the folders, so the owner's bits
    // have to go instead.
    chmod(tmp.at("locked").c_str(), 0700);
    chmod(tmp.at("listonly").c_str(), 0744);
    if (getuid() != 0) {
        chmod(tmp.at("locked").c_str(), 0);
        chmod(tmp.at("listonly").c_str(), 0444);
    }

    // Root reads every folder, so the walk runs as nobody.
    Outcome out;
    if (getuid() == 0) {
        if (!ScanInChild(tmp.path(), BecomeNobody, out))
            GTEST_SKIP() << "cannot run the walk as user nobody";
    } else {
        out = ScanToOutcome(tmp.path());
    }
    const std::string root = tmp.path() + "/";
    EXPECT_EQ(out.folders, 3);
    EXPECT_EQ(out.files, 2); // seen, and listonly/file of unknown size
    EXPECT_EQ(out.bytes, 10);
    const Entries expected = {
        { root, 10 },
        { root + "listonly/", 0 },
        { root + "listonly/sub/", 0 },
        { root + "locked/", 0 },
    };
    EXPECT_EQ(out.entries, expected);
}

TEST(ScanFolder, ParallelWalkEqualsSerial)
{
    TempDir tmp;
    treegen::TreeShape shape;
    shape.folders = 400;
    shape.files = 2500;
    shape.oddNames = true;
    shape.linkEvery = 40;
    treegen::TreeTotals made;
    std::string error;
    ASSERT_TRUE(treegen::GenerateTree(tmp.path(), shape, made, error)) << error;

    DirectoryListing serialListing;
    ScanOptions serialOptions;
    serialOptions.threads = 1;
    const ScanResult serial = ScanFolder(tmp.path(), serialListing, serialOptions);
    EXPECT_EQ(serial.totals.FolderCount, made.folders - 1);
    EXPECT_EQ(serial.totals.FileCount, made.files);
    EXPECT_EQ(serial.totals.TotalSize, made.bytes);
    ExpectConsistent(serial, serialListing);
    const Entries reference = SortedEntries(serialListing);

    struct Case
    {
        const char* name;
        int threads;
        bool ring;
        int maxOpen;
    };
    const Case cases[] = {
        { "2 threads", 2, true, 0 },
        { "2 threads, fstatat", 2, false, 0 },
        { "serial, fstatat", 1, false, 0 },
        { "3 threads, one open folder", 3, true, 1 },
        { "2 threads, fstatat, two open folders", 2, false, 2 },
    };
    const int fdsBefore = OpenFdCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryListing listing;
        ScanOptions options;
        options.threads = c.threads;
        options.useIoUring = c.ring;
        options.maxOpenFolders = c.maxOpen;
        ScanLive live;
        // Stale counts must not leak into the new walk: at the end live has to equal the totals,
        // not the totals plus 12345.
        live.folderCount = 12345; // left from an earlier walk
        options.live = &live;
        const ScanResult result = ScanFolder(tmp.path(), listing, options);
        EXPECT_EQ(result.totals.TotalSize, serial.totals.TotalSize);
        EXPECT_EQ(result.totals.FileCount, serial.totals.FileCount);
        EXPECT_EQ(result.totals.FolderCount, serial.totals.FolderCount);
        EXPECT_EQ(live.totalSize.load(), serial.totals.TotalSize);
        EXPECT_EQ(live.fileCount.load(), serial.totals.FileCount);
        EXPECT_EQ(live.folderCount.load(), serial.totals.FolderCount);
        EXPECT_TRUE(SortedEntries(listing) == reference);
        // Handles a walker opens of folders another walker found are closed with the rest.
        EXPECT_EQ(OpenFdCount(), fdsBefore);
    }

    Outcome refused;
    // io_uring_setup fails in the child, and the walk must reach the same outcome without it. A
    // system that takes no such filter fails the test here instead of skipping it.
    ASSERT_TRUE(ScanInChild(tmp.path(), RefuseIoUring, refused)) << "no seccomp filter here";
    EXPECT_FALSE(refused.usedIoUring);
    EXPECT_EQ(refused.bytes, serial.totals.TotalSize);
    EXPECT_EQ(refused.files, serial.totals.FileCount);
    EXPECT_TRUE(refused.entries == reference);

    // Where a sandbox refuses the walkers descriptor tables of their own, they share one.
    for (const bool ring : { true, false }) {
        SCOPED_TRACE(ring ? "shared table, io_uring" : "shared table, fstatat");
        ScanOptions options;
        options.threads = 3;
        options.useIoUring = ring;
        Outcome shared;
        // A seccomp filter cannot be taken off again, so it is set in a child, before the walk
        // starts there.
        ASSERT_TRUE(ScanInChild(
            tmp.path(),
            [] {
                return test::RefuseCalls({ { __NR_close_range, EPERM } }).empty();
            },
            shared, options))
            << "no seccomp filter here";
        EXPECT_EQ(shared.bytes, serial.totals.TotalSize);
        EXPECT_EQ(shared.files, serial.totals.FileCount);
        EXPECT_TRUE(shared.entries == reference);
    }
}

// Walkers on threads of their own close a ring left idle on a warm walk and stat inline from
// then on: the folders big enough for the ring that come later must count every name all the same.
TEST(ScanFolder, BigFoldersAfterAnIdleRingCountEveryName)
{
    TempDir tmp;
    // Each t folder holds 2 big folders of 60 files and 300 small ones of one file, which makes 6
    // * (2 * 60 + 300) = 2520 files. The small ones give a walker long stretches in which the ring
    // can fall idle.
    for (int t = 0; t < 6; ++t) {
        const std::string top = "t" + std::to_string(t);
        tmp.folder(top);
        for (int b = 0; b < 2; ++b) {
            const std::string big = top + "/big" + std::to_string(b);
            tmp.folder(big);
            for (int f = 0; f < 60; ++f)
                tmp.file(big + "/f" + std::to_string(f), f + 1);
        }
        for (int s = 0; s < 300; ++s) {
            const std::string small = top + "/s" + std::to_string(s);
            tmp.folder(small);
            tmp.file(small + "/g", s);
        }
    }
    ScanOptions serialOptions;
    serialOptions.threads = 1;
    serialOptions.useIoUring = false;
    const Outcome serial = ScanToOutcome(tmp.path(), serialOptions);
    ASSERT_EQ(serial.files, 6 * (2 * 60 + 300));
    const int fdsBefore = OpenFdCount();
    // Which walker gets which folder can differ from run to run, so the rounds repeat the walk to
    // meet the big folders in different orders.
    for (int round = 0; round < 6; ++round) {
        for (const int threads : { 2, 3 }) {
            SCOPED_TRACE(std::to_string(threads) + " threads, round " + std::to_string(round));
            ScanOptions options;
            options.threads = threads;
            const Outcome out = ScanToOutcome(tmp.path(), options);
            EXPECT_EQ(out.files, serial.files);
            EXPECT_EQ(out.bytes, serial.bytes);
            EXPECT_EQ(out.unreadableFolders + out.unreadableEntries, 0);
            EXPECT_TRUE(out.entries == serial.entries);
            EXPECT_EQ(OpenFdCount(), fdsBefore);
        }
    }
}

TEST(ScanFolder, CancelStopsAndReleasesHandles)
{
    TempDir tmp;
    treegen::TreeShape shape;
    shape.folders = 1500;
    shape.files = 0;
    treegen::TreeTotals made;
    std::string error;
    ASSERT_TRUE(treegen::GenerateTree(tmp.path(), shape, made, error)) << error;
    const int fdsBefore = OpenFdCount();

    {
        SCOPED_TRACE("cancelled before the start");
        // A flag set beforehand stops the walk before even the source gets an entry, whereas a
        // source that cannot be listed still has one.
        std::atomic<bool> cancel { true };
        DirectoryListing listing;
        ScanOptions options;
        options.cancel = &cancel;
        const ScanResult result = ScanFolder(tmp.path(), listing, options);
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(listing.count(), 0u);
    }
    {
        SCOPED_TRACE("cancelled part-way");
        std::atomic<bool> cancel { false };
        ScanLive live;
        DirectoryListing listing;
        ScanOptions options;
        options.cancel = &cancel;
        options.live = &live;
        // The flag goes up once 20 folders are counted, or after 30 seconds. The walk updates live
        // while this thread reads it, which works because the counters are atomic.
        std::thread canceller([&] {
            // Bounded, so a walk that stops early cannot hang the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (live.folderCount.load() < 20 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            cancel = true;
        });
        const ScanResult result = ScanFolder(tmp.path(), listing, options);
        // The thread refers to cancel and live in this block, so it must have ended before they
        // go; destroying a std::thread that was not joined would also end the program.
        canceller.join();
        // Whatever was walked before the stop is consistent and nothing stays open.
        EXPECT_EQ(static_cast<std::int64_t>(listing.count()), result.totals.FolderCount + 1);
        // The walk can finish before the flag is seen, so both ends are accepted: part of the
        // tree, or all 1500 entries, the source among them.
        if (!result.cancelled) {
            EXPECT_EQ(listing.count(), 1500u);
        }
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

// Walkers number handles in tables of their own: the folders one handed out and nobody took when
// the walk stopped must not close the caller's descriptors of the same numbers.
TEST(ScanFolder, AStopWithFoldersHandedOutClosesNothingOfTheCaller)
{
    TempDir tmp;
    for (int i = 0; i < 40; ++i) {
        tmp.folder("f" + std::to_string(i));
        tmp.folder("f" + std::to_string(i) + "/sub");
    }
    // Number and target go together, so a descriptor closed and reopened on something else also
    // shows. The iterator's own handle is listed too; it takes the lowest free number, so it
    // matches between calls when nothing else changed.
    const auto openFds = [] {
        std::vector<std::string> fds;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            fds.push_back(
                e.path().filename().string() + " " + std::filesystem::read_symlink(e).string());
        std::sort(fds.begin(), fds.end());
        return fds;
    };
    // Descriptors at the numbers the walkers' own handles take.
    std::vector<int> held;
    // open returns the lowest free number, so these sit in the low range. A close meant for a
    // walker's table but carried out on the caller's would remove one, and the second list would
    // differ.
    for (int i = 0; i < 16; ++i)
        held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const std::vector<std::string> before = openFds();
    for (const int threads : { 2, 3 }) {
        SCOPED_TRACE(threads);
        std::atomic<bool> cancel { false };
        DirectoryListing listing;
        ScanOptions options;
        options.threads = threads;
        options.cancel = &cancel;
        const std::string root = tmp.path() + "/";
        // The first sub-folder stops the walk, once the source's sub-folders wait in a list.
        options.folderHook = [&](std::string_view path) {
            if (path != root)
                cancel = true;
        };
        const ScanResult result = ScanFolder(tmp.path(), listing, options);
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(openFds(), before);
    }
    for (const int fd : held)
        close(fd);
}

TEST(ScanFolder, ReadErrorsAndFoldersPastTheLimitAreReported)
{
    struct Case
    {
        const char* name;
        std::function<void(const TempDir&)> make;
        // Sets up the walking process; null walks in this one. False: cannot be done here.
        std::function<bool()> prepare;
        std::int64_t maxDepth;
        Outcome expected; // paths relative to the source folder; entries not compared
    };
    // To a walker shut out by these modes, locked and listonly/sub are the 2 unreadable folders
    // and listonly/file the 1 unreadable entry. listonly itself counts as read, since its names
    // came back, and locked/hidden is not known at all.
    const auto lockedTree = [](const TempDir& tmp) {
        tmp.file("seen", 10);
        tmp.folder("locked");
        tmp.file("locked/hidden", 999);
        tmp.folder("listonly"); // names readable, sizes not
        tmp.file("listonly/file", 50);
        tmp.folder("listonly/sub");
        chmod(tmp.at("locked").c_str(), getuid() == 0 ? 0700 : 0);
        chmod(tmp.at("listonly").c_str(), getuid() == 0 ? 0744 : 0444);
    };
    const auto smallTree = [](const TempDir& tmp) {
        tmp.file("top", 3);
        tmp.folder("only");
        tmp.file("only/inside", 5);
    };
    // The scratch folder is level 1 and holds no f, so the levels up to 1000 give 999 sub-folders
    // and 999 files. The 1000th d is the one folder reported; the two below it are not met and not
    // counted.
    const auto deepTree = [](const TempDir& tmp) { MakeChain(tmp.path(), "d", 1002, 1); };
    std::string pastChain;
    for (int i = 0; i < 1000; ++i)
        pastChain += "d/";
    // Root reads every folder, so that walk runs as nobody.
    const std::function<bool()> asNobody
        = getuid() == 0 ? std::function<bool()>(BecomeNobody) : nullptr;

    // A small folder takes two getdents64 calls: one returns the names, the next reports the end.
    // In smallTree, call 3 is thus the first read of only, which loses inside and leaves 3 bytes.
    // Call 2 is the source's second read: its names are already in hand, so 3 + 5 = 8 bytes still
    // count, and the source itself, "" in the table, is reported.
    const Case cases[] = {
        { "folders and a file that cannot be read", lockedTree, asNobody, DefaultMaxDepth,
            { 3, 2, 10, false, {}, 2, 1, 0, { "listonly/file", "listonly/sub/", "locked/" }, {} } },
        { "a folder's first read fails", smallTree, [] { return FailGetdentsCall(3); },
            DefaultMaxDepth, { 1, 1, 3, false, {}, 1, 0, 0, { "only/" }, {} } },
        { "the source's second read fails after its names were counted", smallTree,
            [] { return FailGetdentsCall(2); }, DefaultMaxDepth,
            { 1, 2, 8, false, {}, 1, 0, 0, { "" }, {} } },
        { "a chain deeper than the limit", deepTree, nullptr, DefaultMaxDepth,
            { 999, 999, 999, false, {}, 0, 0, 1, {}, { pastChain } } },
        { "several folders past a low limit", smallTree, nullptr, 1,
            { 0, 1, 3, false, {}, 0, 0, 1, {}, { "only/" } } },
    };
    std::vector<std::string> notSetUp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        c.make(tmp);
        ScanOptions options;
        options.threads = 1; // the injected failure hits the walking thread's n-th read
        options.maxDepth = c.maxDepth;
        Outcome out;
        if (!c.prepare) {
            out = ScanToOutcome(tmp.path(), options);
        } else if (!ScanInChild(tmp.path(), c.prepare, out, options)) {
            // A case that cannot be set up does not end the test: the others still run, and the
            // skip at the end names what was left out.
            notSetUp.push_back(c.name);
            continue;
        }
        const std::string root = tmp.path() + "/";
        EXPECT_EQ(out.folders, c.expected.folders);
        EXPECT_EQ(out.files, c.expected.files);
        EXPECT_EQ(out.bytes, c.expected.bytes);
        EXPECT_EQ(static_cast<std::int64_t>(out.entries.size()), out.folders + 1);
        EXPECT_EQ(out.unreadableFolders, c.expected.unreadableFolders);
        EXPECT_EQ(out.unreadableEntries, c.expected.unreadableEntries);
        EXPECT_EQ(out.pastLimit, c.expected.pastLimit);
        std::vector<std::string> unreadable, past;
        for (const std::string& p : c.expected.unreadablePaths)
            unreadable.push_back(root + p);
        for (const std::string& p : c.expected.pastLimitPaths)
            past.push_back(root + p);
        EXPECT_EQ(out.unreadablePaths, unreadable);
        EXPECT_EQ(out.pastLimitPaths, past);
    }
    if (!notSetUp.empty()) {
        std::string names;
        for (const std::string& n : notSetUp)
            names += " [" + n + "]";
        GTEST_SKIP() << "cannot set up here (no strace, or no user nobody):" << names;
    }
}

TEST(ScanFolder, KeepsOnlyTheFirstFewProblemPaths)
{
    TempDir tmp;
    for (int i = 0; i < 25; ++i) {
        // Counting from 100 keeps the names at three digits, so f100 to f124 sort as numbers do
        // and the tenth is f109.
        tmp.folder("f" + std::to_string(100 + i));
        tmp.folder("f" + std::to_string(100 + i) + "/below");
    }
    for (int threads : { 1, 2 }) {
        SCOPED_TRACE(threads);
        DirectoryListing listing;
        ScanOptions options;
        options.threads = threads;
        // Level 1 is the source and level 2 the f folders, so each below is past the limit. The
        // count covers all 25, while the path list stops at KeptProblemPaths.
        options.maxDepth = 2;
        const ScanResult result = ScanFolder(tmp.path(), listing, options);
        EXPECT_EQ(result.totals.FolderCount, 25);
        EXPECT_EQ(result.foldersPastDepthLimit, 25);
        ASSERT_EQ(result.pastDepthLimitPaths.size(), KeptProblemPaths);
        // The first in listing order, whichever thread met them.
        EXPECT_EQ(result.pastDepthLimitPaths.front(), tmp.path() + "/f100/below/");
        EXPECT_EQ(result.pastDepthLimitPaths.back(), tmp.path() + "/f109/below/");
    }
}

TEST(ScanFolder, EveryWayOfStatingCountsTheSame)
{
    TempDir tmp;
    treegen::TreeShape shape;
    shape.folders = 60;
    shape.files = 400;
    shape.linkEvery = 30;
    treegen::TreeTotals made;
    std::string error;
    ASSERT_TRUE(treegen::GenerateTree(tmp.path(), shape, made, error)) << error;
    tmp.folder("big"); // more names than one ring batch holds
    for (int i = 0; i < 300; ++i)
        tmp.file("big/f" + std::to_string(i), i);
    tmp.folder("big/sub");

    DirectoryListing referenceListing;
    ScanOptions plain;
    plain.useIoUring = false;
    const ScanResult reference = ScanFolder(tmp.path(), referenceListing, plain);
    EXPECT_EQ(reference.totals.FileCount, made.files + 300);
    EXPECT_EQ(reference.totals.TotalSize, made.bytes + 299 * 300 / 2);
    const Entries entries = SortedEntries(referenceListing);

    // Asks the kernel directly for a small ring, apart from the walk, to learn what usedIoUring
    // can be here. params has to start zeroed, as the kernel reads its flags.
    io_uring_params params {};
    const int probe = static_cast<int>(syscall(__NR_io_uring_setup, 4, &params));
    const bool ringHere = probe >= 0;
    if (probe >= 0)
        close(probe);
    struct Case
    {
        const char* name;
        int threads;
        std::size_t ringMinBatch;
        bool ringUsed; // where the kernel allows it
    };
    // A threshold of 1 lets the smallest folders use the ring. 1000 is above the 301 names in big,
    // so the ring must stay unused even where the kernel offers one.
    const Case cases[] = {
        { "the walk's choice", 2, 0, true },
        { "ring for every folder", 2, 1, true },
        { "ring for every folder, one thread", 1, 1, true },
        { "ring only past the biggest folder", 2, 1000, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryListing listing;
        ScanOptions options;
        options.threads = c.threads;
        options.ringMinBatch = c.ringMinBatch;
        const ScanResult result = ScanFolder(tmp.path(), listing, options);
        EXPECT_EQ(result.totals.TotalSize, reference.totals.TotalSize);
        EXPECT_EQ(result.totals.FileCount, reference.totals.FileCount);
        EXPECT_EQ(result.totals.FolderCount, reference.totals.FolderCount);
        EXPECT_EQ(result.usedIoUring, c.ringUsed && ringHere);
        EXPECT_TRUE(SortedEntries(listing) == entries);
    }
}
