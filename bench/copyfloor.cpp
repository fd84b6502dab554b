// SPDX-License-Identifier: GPL-3.0-or-later
#include "copyfloor.h"

#include "core/copy/rowflush.h"
#include "core/model/folders.h"
#include "core/volume/manifest.h"
#include "core/volume/sha256.h"
#include "support/benchenv.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <semaphore>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace splitmere::bench {

namespace {

    // How much copyContent lets pile up before it starts write-back, when the call sequence asks
    // for that: every 32nd piece at 256 KiB each.
    constexpr std::int64_t WritebackBytes = 8 << 20;
    // Only files longer than this get the sequential hint; one of exactly 1 MiB does not.
    constexpr off_t SequentialBytes = 1 << 20;
    // Read ahead as the copy does: a file's head when it is listed, a long file's next 32 MiB.
    constexpr off_t HeadBytes = 1 << 20;
    // How far past the current offset a long file is asked for. The window is renewed once less
    // than half of it is left.
    constexpr off_t ReadAheadBytes = 32 << 20;
    // Bounds the descriptors that listed but untaken files hold open: add makes the walk wait
    // while this many are queued.
    constexpr std::size_t OpenedAhead = 64;

    // Prints errno, so call it straight after the call that failed. It ends the whole process,
    // whichever thread calls it.
    [[noreturn]] void Fail(const std::string& what)
    {
        std::perror(("floor: " + what).c_str());
        std::exit(1);
    }

    struct Folder
    {
        std::string path; // below the tree's top, "" for the top
        // The source's mode and times, taken while listing and put on the target only after all
        // the copying is done.
        struct stat st;
    };

    struct File
    {
        // Points into Work::folders. Copier compares this address to see whether it is still in
        // the same folder.
        const Folder* folder;
        std::string name;
        int fd = -1; // opened when listed, to read ahead
        // Filled by the hashing side, perhaps after copy has returned, so read it only once the
        // copying threads are joined.
        Sha256Digest digest {};
    };

    /// The files the walk has found, taken by the copying threads while it goes on.
    struct Work
    {
        int sourceTop = -1;
        int targetTop = -1;
        bool timesAfterClose = false;
        std::atomic<bool> unnamed { true }; // the target takes O_TMPFILE files
        std::atomic<unsigned long> temporaries { 0 };
        std::deque<Folder> folders; // references stay put as it grows
        // Taken files stay here for the manifest. A deque, because take hands out pointers that
        // must survive later additions.
        std::deque<File> files;
        // Index of the first file nobody has taken; files.size() - next are still waiting.
        std::size_t next = 0;
        bool listed = false;
        bool listerWaits = false;
        // The copy's flushes while its row goes on, at the same points.
        RowFlusher* flusher = nullptr;
        // Counts a file's whole size as its copy begins, not as its bytes reach the target.
        std::atomic<std::int64_t> written { 0 };
        std::mutex mutex;
        std::condition_variable found;
        std::condition_variable taken;

        // The next file, or null once the walk has ended and the queue is empty. An empty queue
        // alone only makes the caller wait, since the walk may still add to it.
        File* take()
        {
            std::unique_lock lock(mutex);
            found.wait(lock, [this] { return listed || next < files.size(); });
            if (next == files.size())
                return nullptr;
            // Notifying before next moves on is fine: the mutex is held until the return value is
            // made, so the lister tests its condition against the new count.
            if (listerWaits)
                taken.notify_one();
            return &files[next++];
        }
        /// Adds a file, with fd open already, once few enough opened ones wait.
        void add(const Folder* folder, std::string name, int fd)
        {
            {
                std::unique_lock lock(mutex);
                // Only a file that comes with an open descriptor waits for room; others cost no
                // descriptor and queue without bound. With 64 waiting, the walk sleeps until a
                // take leaves 63.
                if (fd >= 0) {
                    listerWaits = true;
                    taken.wait(lock, [this] { return files.size() - next < OpenedAhead; });
                    listerWaits = false;
                }
                files.push_back({ folder, std::move(name), fd });
            }
            // Outside the lock, so the woken thread does not run straight into a mutex still held
            // here.
            found.notify_one();
        }
    };

    /// Hashes, in order, the pieces one copying thread posts, on a thread of its own. A piece's
    /// memory is the copying thread's again once acquire hands its slot back.
    class BesideHasher
    {
    public:
        // Copier keeps one buffer or mapping for each slot and uses the same index, so at most
        // three pieces are between reading and hashing.
        static constexpr int Slots = 3;

        BesideHasher()
            : m_thread([this] { run(); })
        {
        }
        ~BesideHasher()
        {
            // The stop piece takes a slot like any other and is handled in order, so everything
            // posted earlier is hashed, and its digest stored, before the join returns.
            acquire();
            post(nullptr, 0, nullptr, true);
            m_thread.join();
        }
        BesideHasher(const BesideHasher&) = delete;
        BesideHasher& operator=(const BesideHasher&) = delete;

        /// Waits until a slot's earlier piece is hashed; the slot the next post fills.
        int acquire()
        {
            // Blocks while all three slots are unhashed. Slots come back in the order they were
            // posted: with four pieces posted (0 to 3) the next slot is 4 % 3 = 1, and this
            // returns only once piece 1 is hashed.
            m_free.acquire();
            return static_cast<int>(m_posted % Slots);
        }
        /// With finishInto, the piece is its file's last.
        void post(const char* data, std::size_t size, Sha256Digest* finishInto, bool stop = false)
        {
            m_pieces[m_posted % Slots] = { data, size, finishInto, stop };
            ++m_posted;
            // The release comes after the piece is stored, which is what lets run read the slot
            // without a lock.
            m_ready.release();
        }

    private:
        struct Piece
        {
            const char* data;
            std::size_t size;
            Sha256Digest* finishInto;
            bool stop;
        };

        void run()
        {
            Sha256 hash;
            // Counts in step with m_posted, so both sides reach the same slot for the same piece.
            for (std::size_t taken = 0;; ++taken) {
                m_ready.acquire();
                const Piece piece = m_pieces[taken % Slots];
                if (piece.stop)
                    return;
                if (piece.size > 0)
                    hash.update(piece.data, piece.size);
                // The same hash object goes on to the next file, so finishing one is also what
                // separates it from the next.
                if (piece.finishInto)
                    *piece.finishInto = hash.finish();
                // Last of all, for from here on the copying thread may overwrite or unmap the
                // piece.
                m_free.release();
            }
        }

        std::array<Piece, Slots> m_pieces {};
        std::size_t m_posted = 0; // the copying thread's alone
        std::counting_semaphore<Slots> m_free { Slots };
        std::counting_semaphore<Slots> m_ready { 0 };
        // Declared last: the thread starts in the constructor and uses the slots and semaphores at
        // once, so they have to exist before it.
        std::thread m_thread;
    };

    // Writes the whole piece at its offset, going on after a short write: if 100 KiB of 256 KiB
    // went out, the next call starts 100 KiB further on.
    void WriteAll(int out, const char* data, std::size_t size, off_t offset)
    {
        for (std::size_t put = 0; put < size;) {
            const ssize_t n
                = ::pwrite(out, data + put, size - put, offset + static_cast<off_t>(put));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero counts as failure too, as the loop would otherwise never move on.
            if (n <= 0)
                Fail("write");
            put += static_cast<std::size_t>(n);
        }
    }

    /// One copying thread: its pieces' memory, and the thread that hashes beside it.
    class Copier
    {
    public:
        Copier(Work& work, const FloorCalls& calls)
            : m_work(work)
            , m_calls(calls)
        {
            if (!calls.mapped)
                for (auto& buffer : m_buffers)
                    buffer.resize(calls.pieceBytes);
            if (!calls.hashInline)
                m_beside.emplace();
        }
        ~Copier()
        {
            closeFolders();
            m_beside.reset(); // every piece hashed before the mappings go
            for (auto& [address, size] : m_maps)
                if (address)
                    ::munmap(address, size);
        }
        Copier(const Copier&) = delete;
        Copier& operator=(const Copier&) = delete;

        // Copies one file from content to name. The order matters: times follow the writes, which
        // would change them, and the name comes before the close, because an unnamed file vanishes
        // with its last descriptor.
        void copy(File& file)
        {
            enterFolder(*file.folder);
            const int in = file.fd >= 0 ? file.fd
                                        : ::openat(m_sourceDir, file.name.c_str(),
                                            O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            struct stat st;
            if (in < 0 || ::fstat(in, &st) != 0)
                Fail(file.name);
            if (st.st_size > SequentialBytes)
                ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
            // fetch_add gives the total before this file, so its size is added again: after 10
            // MiB, a 4 MiB file reports 14 MiB. Each thread thus reports a total that includes its
            // own file.
            if (m_work.flusher)
                m_work.flusher->writing(m_work.written.fetch_add(st.st_size) + st.st_size);
            // Stays empty when the target takes unnamed files, which is how name tells a link from
            // a rename.
            std::string temp;
            const int out = m_calls.whole ? createUnnamed(temp)
                                          : ::openat(m_targetDir, file.name.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (out < 0)
                Fail(file.name);
            copyContent(in, out, st.st_size, file.digest);
            // Refused metadata (FAT keeps no modes) costs the call all the same, as in the copy.
            const struct timespec times[2] = { st.st_atim, st.st_mtim };
            ::fchmod(out, st.st_mode & 07777);
            if (!m_work.timesAfterClose)
                ::futimens(out, times);
            if (m_calls.whole)
                name(out, temp, file.name);
            // Checked because a file system may report a failed write only here.
            if (::close(out) != 0)
                Fail(file.name);
            // A FAT target through FUSE stamps the last write's time on close, as the copy knows.
            if (m_work.timesAfterClose)
                ::utimensat(m_targetDir, file.name.c_str(), times, 0);
            ::close(in);
        }

    private:
        /// A file that gets its name only once it is whole, as the copy's: unnamed where the
        /// target has such files, else under a temporary name. The name it gets is looked up
        /// first, as the copy looks for what it would replace.
        int createUnnamed(std::string& temp)
        {
            if (m_work.unnamed.load(std::memory_order_relaxed)) {
                const int out = ::openat(m_targetDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
                // These three errors mean that the kernel or the target has no unnamed files, and
                // lead to a temporary name. Others, such as a full disk, go back to the caller as
                // a failure.
                if (out >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
                    return out;
                // Spares later files the refused call. Relaxed order is enough: a thread that sees
                // the old value merely tries once itself.
                m_work.unnamed.store(false, std::memory_order_relaxed);
            }
            // The counter is shared by the copying threads, so two of them in one folder never
            // choose the same name.
            temp = ".floor-" + std::to_string(m_work.temporaries.fetch_add(1));
            return ::openat(
                m_targetDir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }

        void name(int out, const std::string& temp, const std::string& name)
        {
            // The name has to be free: finding something there is a failure, and so is any error
            // but ENOENT.
            struct stat existing;
            if (::fstatat(m_targetDir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0
                || errno != ENOENT)
                Fail(name);
            if (!temp.empty()) {
                if (::renameat(m_targetDir, temp.c_str(), m_targetDir, name.c_str()) != 0)
                    Fail(name);
                return;
            }
            // AT_EMPTY_PATH needs a privilege; /proc's link to the descriptor does not.
            if (::linkat(out, "", m_targetDir, name.c_str(), AT_EMPTY_PATH) == 0)
                return;
            const std::string proc = "/proc/self/fd/" + std::to_string(out);
            if ((errno != ENOENT && errno != EPERM)
                || ::linkat(AT_FDCWD, proc.c_str(), m_targetDir, name.c_str(), AT_SYMLINK_FOLLOW)
                    != 0)
                Fail(name);
        }

        void copyContent(int in, int out, std::int64_t size, Sha256Digest& digest)
        {
            // An empty file would never enter the loop below and so would get no digest; here it
            // gets the hash of no bytes. It still takes a slot, to keep the hasher's order.
            if (size == 0) {
                if (m_beside) {
                    m_beside->acquire();
                    m_beside->post(nullptr, 0, &digest);
                } else {
                    digest = m_hash.finish();
                }
                return;
            }
            // Bytes written since the last write-back began. A tail under 8 MiB is left to the
            // flushes that follow.
            std::int64_t unflushed = 0;
            // Starting at size switches asking ahead off. That also covers files of up to 1 MiB,
            // whose head, the whole file, was asked for when it was listed.
            off_t askedAhead = m_calls.readAhead && size > HeadBytes ? 0 : size;
            for (off_t offset = 0; offset < size;) {
                // A 100 MiB file in 256 KiB pieces asks for 0 to 32 MiB at once. At 16.25 MiB less
                // than 16 MiB is left ahead, so it asks for 32 to 48.25 MiB.
                if (askedAhead - offset < ReadAheadBytes / 2 && askedAhead < size) {
                    const off_t upto = std::min<off_t>(size, offset + ReadAheadBytes);
                    ::posix_fadvise(in, askedAhead, upto - askedAhead, POSIX_FADV_WILLNEED);
                    askedAhead = upto;
                }
                // A 600 KiB file in 256 KiB pieces goes as 256, 256 and 88. Mapped pieces are
                // whole pages up to the last, so every offset suits mmap.
                const auto want = static_cast<std::size_t>(
                    std::min<std::int64_t>(m_calls.pieceBytes, size - offset));
                // Before the slot's memory is touched, since the hasher may still be reading the
                // piece it held. Hashing inline needs only slot 0.
                const int slot = m_beside ? m_beside->acquire() : 0;
                const char* data = nullptr;
                std::size_t got = 0;
                if (m_calls.mapped) {
                    auto& [address, mapped] = m_maps[slot];
                    // The slot's earlier mapping goes only now, after acquire has shown that it is
                    // hashed.
                    if (address)
                        ::munmap(address, mapped);
                    // MAP_POPULATE brings the whole piece in with this one call, instead of a
                    // fault at a time while it is hashed and written.
                    address
                        = ::mmap(nullptr, want, PROT_READ, MAP_SHARED | MAP_POPULATE, in, offset);
                    if (address == MAP_FAILED)
                        Fail("mmap");
                    mapped = want;
                    data = static_cast<const char*>(address);
                    got = want;
                } else {
                    ssize_t n;
                    while ((n = ::pread(in, m_buffers[slot].data(), want, offset)) < 0
                        && errno == EINTR) { }
                    // An end of file before the size fstat gave fails as well; offset would
                    // otherwise stand still for ever.
                    if (n <= 0)
                        Fail("read");
                    data = m_buffers[slot].data();
                    got = static_cast<std::size_t>(n);
                }
                // Judged by what was really read, so a short read of the final piece does not
                // finish the digest early.
                const bool last = offset + static_cast<off_t>(got) >= size;
                if (m_beside) {
                    // Posted before the write, so that hashing and writing run side by side; both
                    // only read the memory.
                    m_beside->post(data, got, last ? &digest : nullptr);
                } else {
                    m_hash.update(data, got);
                    if (last)
                        digest = m_hash.finish();
                }
                WriteAll(out, data, got, offset);
                offset += static_cast<off_t>(got);
                // offset is already past this piece, so the range ends there: after 32 pieces of
                // 256 KiB it is 0 to 8 MiB. The call starts the writing and does not make the data
                // durable.
                if (m_calls.writeback
                    && (unflushed += static_cast<std::int64_t>(got)) >= WritebackBytes) {
                    ::sync_file_range(out, offset - unflushed, unflushed, SYNC_FILE_RANGE_WRITE);
                    unflushed = 0;
                }
            }
        }

        // Keeps both sides of a folder open while files from it follow one another, so each file
        // is opened by its bare name.
        void enterFolder(const Folder& folder)
        {
            if (&folder == m_folder)
                return;
            closeFolders();
            // openat refuses an empty path, so the top goes by ".".
            const char* path = folder.path.empty() ? "." : folder.path.c_str();
            m_sourceDir = ::openat(m_work.sourceTop, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            m_targetDir = ::openat(m_work.targetTop, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (m_sourceDir < 0 || m_targetDir < 0)
                Fail(folder.path);
            m_folder = &folder;
        }

        void closeFolders()
        {
            for (int* dir : { &m_sourceDir, &m_targetDir })
                if (*dir >= 0)
                    ::close(std::exchange(*dir, -1));
            m_folder = nullptr;
        }

        Work& m_work;
        const FloorCalls& m_calls;
        std::array<std::vector<char>, BesideHasher::Slots> m_buffers;
        std::array<std::pair<void*, std::size_t>, BesideHasher::Slots> m_maps {};
        Sha256 m_hash;
        std::optional<BesideHasher> m_beside;
        const Folder* m_folder = nullptr;
        int m_sourceDir = -1;
        int m_targetDir = -1;
    };

    /// Lists the folder at path below both tops, making its subfolders at the target as found.
    void List(Work& work, int sourceDir, int targetDir, const std::string& path, bool readAhead)
    {
        // The stream takes sourceDir over and closedir closes it; targetDir is closed at the end.
        // A caller must therefore hand in descriptors it can spare.
        DIR* dir = ::fdopendir(sourceDir);
        if (!dir)
            Fail(path);
        // The caller has just added this folder and only the walk adds any, so it is the last one.
        // Taken before the loop, as subfolders are appended there.
        const Folder* here = &work.folders.back();
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            unsigned char type = entry->d_type;
            struct stat st
            {
            };
            // Folders are looked up for the mode and times they get at the end, unknown types to
            // learn what they are. Known regular files skip this, since copy calls fstat on them
            // anyway.
            if (type == DT_UNKNOWN || type == DT_DIR) {
                if (::fstatat(sourceDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    Fail(name);
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_REG) {
                int fd = -1;
                if (readAhead) {
                    fd = ::openat(
                        sourceDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
                    if (fd < 0)
                        Fail(name);
                    ::posix_fadvise(fd, 0, HeadBytes, POSIX_FADV_WILLNEED);
                }
                work.add(here, name, fd);
            } else if (type == DT_DIR) {
                std::string below = path;
                if (!below.empty())
                    below += '/';
                below += name;
                // Made before anything inside it is queued, so a copying thread always finds it.
                // Mode 0700 keeps it writable until the end, even where the source's folder is
                // read-only.
                if (::mkdirat(targetDir, name.c_str(), 0700) != 0)
                    Fail(below);
                {
                    std::lock_guard lock(work.mutex);
                    work.folders.push_back({ below, st });
                }
                const int source
                    = ::openat(sourceDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                const int target
                    = ::openat(targetDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (source < 0 || target < 0)
                    Fail(below);
                // Depth first, so a folder stands in the list before all that lies below it. Each
                // level holds its two descriptors open until it returns.
                List(work, source, target, below, readAhead);
            }
        }
        ::closedir(dir);
        ::close(targetDir);
    }

    // Paths begin with the tree's own name, as in tree/d0/e1/f100.dat, in the order the files were
    // listed.
    std::vector<ManifestEntry> EntriesOf(const std::string& top, const std::deque<File>& files)
    {
        std::vector<ManifestEntry> entries;
        entries.reserve(files.size());
        for (const File& file : files)
            entries.push_back({ top + '/'
                    + (file.folder->path.empty() ? "" : file.folder->path + '/') + file.name,
                file.digest });
        return entries;
    }

} // namespace

// Reads a comma-separated list of call sequences, each a method, a piece size in KiB and flags, as
// in read:256:wb. An unset or empty variable gives the defaults for the tree's kind.
std::vector<FloorCalls> FloorCallsFor(bool largeFiles, bool cold)
{
    const char* text = std::getenv("SPLITMERE_BENCH_FLOOR");
    std::string list = text && *text ? text
        : largeFiles                 ? "read:256:wb,mmap:512:wb"
                                     : "read:64:inline,read:64";
    std::vector<FloorCalls> all;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        FloorCalls calls;
        calls.name = (item.rfind("mmap", 0) == 0 ? "mmap+write " : "read+write ");
        calls.mapped = item.rfind("mmap", 0) == 0;
        const std::size_t colon = item.find(':');
        // Parsing stops at the next colon, so read:256:wb gives 262144 bytes. A field that is no
        // number counts as 0 and is raised to one page below; without a colon the default size
        // stays.
        if (colon != std::string::npos)
            calls.pieceBytes = std::strtoul(item.c_str() + colon + 1, nullptr, 10) << 10;
        // Whole pages, so that every piece can be mapped at its offset.
        calls.pieceBytes
            = std::max<std::size_t>((calls.pieceBytes + 4095) & ~std::size_t(4095), 4096);
        calls.hashInline = item.find(":inline") != std::string::npos;
        calls.writeback = item.find(":wb") != std::string::npos;
        // A cold source waits on the disk unless it is asked for ahead.
        calls.readAhead = item.find(":ahead") != std::string::npos || (cold && !(text && *text));
        calls.whole = item.find(":named") == std::string::npos;
        // The size after rounding, which may differ from the one asked for: read:6 shows as 8 KiB.
        calls.name += std::to_string(calls.pieceBytes >> 10) + " KiB";
        calls.name += calls.hashInline ? ", hashed inline" : ", hashed beside";
        // The figure in this text repeats WritebackBytes; change both together.
        if (calls.writeback)
            calls.name += ", written back every 8 MiB";
        if (calls.readAhead)
            calls.name += ", read ahead";
        if (!calls.whole)
            calls.name += ", created under its name";
        all.push_back(calls);
    }
    return all;
}

// Times one whole floor run. The calling thread lists the tree while the copiers take files from
// the queue; folder times, manifest and flushes follow once they are joined. The source path must
// not end in a slash, or its last part is empty, and the destination must not hold the numbered
// folder yet.
Timed TimeFloor(const std::string& source, const std::string& destination, const FloorCalls& calls,
    int threads, const std::vector<pid_t>& helpers, bool timesAfterClose)
{
    const std::string top = std::filesystem::path(source).filename();
    LoadMeter meter(helpers);
    Work work;
    work.timesAfterClose = timesAfterClose;
    const int destinationDir = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string label = FolderLabel(1);
    if (destinationDir < 0 || ::mkdirat(destinationDir, label.c_str(), 0777) != 0)
        Fail(destination);
    const int numbered
        = ::openat(destinationDir, label.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (numbered < 0 || ::mkdirat(numbered, top.c_str(), 0700) != 0)
        Fail(label);
    work.sourceTop = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    work.targetTop = ::openat(numbered, top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st
    {
    };
    if (work.sourceTop < 0 || work.targetTop < 0 || ::fstat(work.sourceTop, &st) != 0)
        Fail(source);
    // First in the list, so List finds it as its own folder and the loop over folders at the end
    // reaches it last.
    work.folders.push_back({ "", st });
    RowFlusher flusher(numbered);
    work.flusher = &flusher;

    std::vector<std::thread> copiers;
    for (int t = 0; t < std::max(1, threads); ++t)
        copiers.emplace_back([&work, &calls] {
            // Lives inside the thread, so its destructor waits for the last pieces to be hashed
            // before the thread ends. After the join every digest is there.
            Copier copier(work, calls);
            while (File* file = work.take())
                copier.copy(*file);
        });
    // Duplicates, because List closes what it is given while the copiers still open folders below
    // the originals.
    List(work, ::dup(work.sourceTop), ::dup(work.targetTop), "", calls.readAhead);
    {
        // Set under the mutex, so no copier can test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(work.mutex);
        work.listed = true;
    }
    work.found.notify_all();
    for (auto& copier : copiers)
        copier.join();
    // The error comes back as a value, so it is put into errno for Fail to print.
    if (const int error = flusher.finish(true); error != 0) {
        errno = error;
        Fail("syncfs");
    }

    // Deepest first, so that making a folder's content does not change its time afterwards.
    for (auto folder = work.folders.rbegin(); folder != work.folders.rend(); ++folder) {
        const char* path = folder->path.empty() ? "." : folder->path.c_str();
        const struct timespec times[2] = { folder->st.st_atim, folder->st.st_mtim };
        ::fchmodat(work.targetTop, path, folder->st.st_mode & 07777, 0);
        ::utimensat(work.targetTop, path, times, 0);
    }
    // Goes beside the tree and not into it, so the folder times just set stay as they are.
    if (!WriteManifest(numbered, EntriesOf(top, work.files)).ok)
        Fail(std::string(ManifestFileName));
    // As the copy's run: its rows flushed, then everything.
    if (::syncfs(numbered) != 0)
        Fail("syncfs");
    ::sync();
    for (int fd : { work.sourceTop, work.targetTop, numbered, destinationDir })
        ::close(fd);
    // Stopped only after the sync, so that the time includes getting the data out of memory, as
    // with the other runs.
    return meter.stop();
}

} // namespace splitmere::bench
