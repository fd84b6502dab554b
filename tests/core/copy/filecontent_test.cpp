// SPDX-License-Identifier: GPL-3.0-or-later
// The ways a file's bytes move: in-kernel range copies and the buffered copy they fall back on,
// and the hashing thread beside the copy: across files, and when a copy fails or is cancelled.
#include "core/copy/copy.h"
#include "core/copy/filecontent.h"

#include "support/copyfixture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

// As long long, so that products such as 64 * MiB are worked out in 64 bits.
constexpr long long MiB = 1 << 20;

/// Files around the copy's 2 MiB buffers, one that takes several, and a sparse one.
void MakeSource(const std::string& folder)
{
    MakeDirs(folder);
    // One byte, one byte more than a buffer, and a file that takes five buffers, the last holding
    // 1 MiB + 7 bytes.
    for (long long size : { 1LL, 2 * MiB + 1, 9 * MiB + 7 }) {
        std::string content(static_cast<std::size_t>(size), '\0');
        // The first term repeats every 256 bytes. The second shifts it every 4099 bytes, which is
        // out of step with the buffer size, so buffers written in the wrong order change the
        // content.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 131 + i / 4099);
        WriteFile(folder + "/f" + std::to_string(size), content);
    }
    const int sparse = ::open((folder + "/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // A fatal assertion returns from its function without a value, so it fits this void helper but
    // could not stand in the Fixture constructor.
    ASSERT_GE(sparse, 0);
    // Four bytes of data at 5 MiB, with a hole before them and, once the file is extended to 9
    // MiB, another behind them.
    ASSERT_EQ(::pwrite(sparse, "data", 4, 5 * MiB), 4);
    ASSERT_EQ(::ftruncate(sparse, 9 * MiB), 0);
    ::close(sparse);
}

/// A source folder g made by MakeSource, and an empty destination.
struct Fixture
{
    // Declared first because members are initialised in this order and both paths are built from
    // it.
    TempDir dir;
    const std::string src = dir / "src";
    const std::string out = dir / "out";
    Fixture()
    {
        MakeSource(src + "/g");
        MakeDirs(out);
    }
};

CopyOutcome CopyOne(const std::string& src, const std::string& out, const CopyOptions& options)
{
    // The callback fills this through a reference. With a single row there is just one outcome to
    // keep.
    CopyOutcome result;
    CopyGroups({ { 1, "g/", GroupKind::Subtree, 1, 0 } }, src, out, options,
        [&](int, const CopyOutcome& outcome) { result = outcome; });
    return result;
}

} // namespace

TEST(FileContent, ARefusedRangeCopyFallsBackOnBuffersAndOtherErrorsFailTheRow)
{
    struct Case
    {
        const char* name;
        int error;
        // True where the error means only that this way of copying is not available, so the
        // buffered copy takes over. EIO is a fault of the data itself and must reach the caller.
        bool copied;
    };
    // What a file system or a kernel says when it cannot copy a range itself, and a real fault.
    const Case cases[] = {
        { "across file systems", EXDEV, true },
        { "not offered by the file system", EOPNOTSUPP, true },
        { "unknown to the kernel", ENOSYS, true },
        { "refused for these files", EINVAL, true },
        { "a failing disk", EIO, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source and destination for each case, so files copied by an earlier case cannot be
        // skipped as already there.
        const Fixture f;
        const std::string &src = f.src, &out = f.out;
        ExpectChild(RunInChild([&] {
            std::string setup = RefuseCalls({ { __NR_copy_file_range, c.error } });
            if (!setup.empty())
                return setup;
            const CopyOutcome outcome = CopyOne(src, out, CopyOptions {});
            // The reason has to be the system's own text for the error. The temporary must be gone
            // even though the copy stopped midway.
            if (!c.copied)
                return Check(!outcome.copied(), "copied despite the fault")
                    + Check(outcome.reason == std::strerror(c.error), "reason: " + outcome.reason)
                    + Check(Leftovers(out).empty(), "temporary file left");
            return Check(outcome.copied(), "not copied: " + outcome.reason)
                + Check(DescribeTree(out + "/Directory 1/g") == DescribeTree(src + "/g"),
                    "the copy differs from its source");
        }));
    }
}

TEST(FileContent, AReadFailingOrACancelWhileHashingLeavesNoFileAndNoManifest)
{
    struct Case
    {
        const char* name;
        bool cancel; // else every read fails
        // With 0 there are no copying threads and the walker does the work itself.
        int threads;
    };
    const Case cases[] = {
        { "a read fails, copying threads", false, 2 },
        { "a read fails, the walker copies", false, 0 },
        { "cancelled, copying threads", true, 2 },
        { "cancelled, the walker copies", true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture f;
        const std::string &src = f.src, &out = f.out;
        // Large enough that the cancel lands while its chunks are with the hashing thread.
        WriteFile(src + "/g/large", std::string(static_cast<std::size_t>(64 * MiB), 'x'));
        ExpectChild(RunInChild([&] {
            std::string setup = c.cancel ? "" : RefuseCalls({ { __NR_pread64, EIO } });
            if (!setup.empty())
                return setup;
            // The options hold pointers to this flag and to the live counters, so both are
            // declared ahead of the copy and the watcher and outlive them.
            std::atomic<bool> cancel { false };
            CopyLive live;
            CopyOptions options;
            // A digest needs the bytes in the program, which a range copy inside the kernel would
            // not bring there, so the copy has to read them and meets the refused pread64.
            options.manifest = true;
            options.threads = c.threads;
            options.cancel = &cancel;
            options.live = &live;
            // In the cancel cases it waits for 4 MiB, well short of the 64 MiB file, so the cancel
            // lands mid-copy; after 30 seconds it cancels regardless. In the read-failure cases
            // the loop ends at once and the flag stays false.
            std::thread watcher([&] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (c.cancel && live.bytesDone.load() < 4 * MiB
                    && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                cancel = c.cancel;
            });
            const CopyOutcome outcome = CopyOne(src, out, options);
            // Joined before anything is returned, since destroying a thread that is still joinable
            // ends the process.
            watcher.join();
            const std::string reason = c.cancel ? "cancelled" : std::strerror(EIO);
            return Check(!outcome.copied(), "copied despite the fault")
                + Check(outcome.reason == reason, "reason: " + outcome.reason)
                + Check(!Exists(out + "/Directory 1/SPLITMERE.SHA256"), "manifest written")
                + Check(Leftovers(out).empty(), "temporary file left");
        }));
    }
}

TEST(FileContent, TheHasherKeepsEachFilesOwnDigestAcrossFilesDroppedAndAbandoned)
{
    // Enough files to go round the hasher's memory several times, small ones gathering and large
    // ones hashed at once, with files that end without a digest between them.
    enum class End { Keep, Drop, Abandon };
    // One file to feed to the hasher: its size, whether its pieces are asked for as soon, and how
    // it ends. Abandon makes no closing call at all, so the next begin has to discard what was
    // gathered.
    struct File
    {
        std::size_t size;
        bool soon;
        std::int64_t zeros; // a hole after the bytes
        End end;
    };
    std::vector<File> files;
    // Eight files a round make 320 in all, or about 50 MiB. Seven of each eight are kept, so 280
    // digests are expected.
    for (int round = 0; round < 40; ++round) {
        // An empty file after one left unended.
        files.push_back({ 300 << 10, round % 2 == 0, 0, round % 2 ? End::Drop : End::Abandon });
        // 63 bytes is one short of a SHA-256 block, and 256 KiB is exactly one piece.
        for (std::size_t size : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 63 },
                 std::size_t { 8500 }, std::size_t { 256 << 10 } })
            files.push_back({ size, false, 0, End::Keep });
        // Takes three pieces of 256, 256 and 188 KiB, then a short hole.
        files.push_back({ 700 << 10, true, 5, End::Keep });
        files.push_back({ 4096, false, 1 << 20, End::Keep });
    }
    constexpr std::size_t Piece = 256 << 10;
    // Declared outside the block so that it outlives the hasher that delivers digests to it.
    ManifestBuilder builder;
    std::vector<ManifestEntry> expected;
    {
        FileHasher hasher;
        std::uint8_t next = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const File& file = files[i];
            Sha256 alone;
            hasher.begin();
            // An empty file asks for no piece, yet it must still get the digest of no bytes.
            for (std::size_t done = 0; done < file.size;) {
                const std::size_t size = std::min(Piece, file.size - done);
                char* piece = hasher.piece(size, file.soon);
                for (std::size_t k = 0; k < size; ++k)
                    piece[k] = static_cast<char>(next += 13);
                // The reference digest reads the piece before add hands it over, as the hasher may
                // use the memory again afterwards.
                alone.update(piece, size);
                hasher.add(size);
                done += size;
            }
            hasher.addZeros(file.zeros);
            alone.updateZeros(file.zeros);
            const std::string path = "f" + std::to_string(i);
            if (file.end == End::Keep) {
                hasher.keep(builder, path);
                expected.push_back({ path, alone.finish() });
            } else if (file.end == End::Drop) {
                hasher.drop();
            }
        }
        // Digests are made on another thread, so the entries are compared only once it has nothing
        // left to do.
        hasher.waitIdle();
    }
    // Ordered by path as text, which puts f10 before f2, to match the order of the builder's
    // entries.
    std::sort(expected.begin(), expected.end(),
        [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    EXPECT_EQ(builder.entries(), expected);
    // Dropped and abandoned files do not make the manifest count as incomplete.
    EXPECT_TRUE(builder.whole());
}
