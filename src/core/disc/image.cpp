// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/image.h"

#include "core/disc/besidethread.h"
#include "core/disc/imagelib.h"
#include "core/fs/fd.h"
#include "core/fs/treewalk.h"
#include "core/plan/splitlarge.h"
#include "core/volume/manifest.h"
#include "core/volume/sha256.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace splitmere {

namespace {

    constexpr std::size_t VolumeIdCharacters = 32;
    constexpr off_t ReadChunkBytes = 1 << 20;
    constexpr off_t ReadAheadBytes = 32 << 20;

    // What the streams of one image share with it; the streams keep it alive, so that a libburn
    // source may outlive the VolumeImage that made it.
    struct ImageState
    {
        std::mutex mutex;
        /// Below the image root, in the order the files were added.
        std::vector<std::string> paths;
        std::vector<std::optional<Sha256Digest>> digests;
        std::string failure;
        /// Where each file is read from, and the bytes of the files up to and with it.
        std::vector<std::string> sources;
        std::vector<off_t> ends;
        /// Files before this one have been announced to the kernel; only the writer thread,
        /// one at a time, touches it.
        std::size_t announced = 0;
        /// Chunks of closed streams, for the next one opened: the files stream one after the
        /// other, so that two chunks serve them all.
        std::vector<std::unique_ptr<char[]>> spareChunks;
        /// Reads the files' chunks and hashes them beside the writer thread.
        BesideThread reader;

        std::unique_ptr<char[]> takeChunk()
        {
            const std::lock_guard lock(mutex);
            if (spareChunks.empty())
                return std::unique_ptr<char[]>(new char[static_cast<std::size_t>(ReadChunkBytes)]);
            std::unique_ptr<char[]> chunk = std::move(spareChunks.back());
            spareChunks.pop_back();
            return chunk;
        }

        void giveBack(std::unique_ptr<char[]> chunk)
        {
            const std::lock_guard lock(mutex);
            spareChunks.push_back(std::move(chunk));
        }

        void fail(std::string reason)
        {
            const std::lock_guard lock(mutex);
            if (failure.empty())
                failure = std::move(reason);
        }
    };

    /// A chunk as the reader got it: its bytes, and why the file let it down.
    struct ChunkRead
    {
        std::size_t got = 0;
        std::string failure;
        /// The chunk is whole, but the file has more bytes than the plan.
        bool grew = false;
    };

    struct FileStream
    {
        std::shared_ptr<ImageState> state;
        std::size_t index = 0;
        std::string sourcePath;
        off_t size = 0;
        ino_t ino = 0;
        int fd = -1;
        off_t done = 0; // handed to libisofs
        off_t requested = 0; // asked of the reader
        // libisofs asks a block at a time, on the writer thread that has libisofs' own checksums
        // to make: beside it the file is read a chunk ahead of the one handed out, and each chunk
        // is hashed there once handed out, so that the writer thread only copies blocks.
        std::unique_ptr<char[]> chunks[2];
        int current = 0;
        std::size_t chunkAt = 0;
        std::size_t chunkEnd = 0;
        Sha256 hash;
        std::future<ChunkRead> reading; // the chunk after the current one
        std::future<void> hashing; // the current chunk
        bool failed = false;

        // Waits for the reader's jobs of this file: none touches the file or its chunks after.
        void settle()
        {
            if (reading.valid())
                reading.wait();
            reading = {};
            if (hashing.valid())
                hashing.get();
        }

        void giveChunksBack()
        {
            for (std::unique_ptr<char[]>& chunk : chunks)
                if (chunk)
                    state->giveBack(std::move(chunk));
        }

        void fail(const std::string& why)
        {
            failed = true;
            state->fail(sourcePath + ": " + why);
        }
    };

    struct ManifestStream
    {
        std::shared_ptr<ImageState> state;
        off_t size = 0;
        ino_t ino = 0;
        std::string text;
        std::size_t position = 0;
    };

    template <typename Data> Data& DataOf(IsoStream* stream)
    {
        return *static_cast<Data*>(StreamData(stream));
    }

    // The files go into the image in the order they were added: while one is made into the
    // image, the kernel reads the next ones, so that a cold source keeps the writer thread busy
    // rather than waiting on the disk.
    void ReadAhead(ImageState& state, std::size_t index)
    {
        const off_t until = (index > 0 ? state.ends[index - 1] : 0) + ReadAheadBytes;
        state.announced = std::max(state.announced, index + 1);
        for (; state.announced < state.sources.size() && state.ends[state.announced - 1] < until;
             ++state.announced) {
            const Fd next(::open(state.sources[state.announced].c_str(),
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (next.valid())
                ::posix_fadvise(next.get(), 0, 0, POSIX_FADV_WILLNEED);
        }
    }

    int FileOpen(IsoStream* stream)
    {
        FileStream& f = DataOf<FileStream>(stream);
        f.settle();
        f.done = 0;
        f.requested = 0;
        f.chunkAt = f.chunkEnd = 0;
        f.failed = false;
        f.hash.finish();
        f.fd = ::open(f.sourcePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (f.fd < 0) {
            f.fail(std::strerror(errno));
            return ISO_FILE_CANT_ADD;
        }
        struct stat st;
        if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != f.size)
            f.fail("changed since the plan was made");
        ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        for (std::unique_ptr<char[]>& chunk : f.chunks)
            if (!chunk)
                chunk = f.state->takeChunk();
        ReadAhead(*f.state, f.index);
        return 1;
    }

    int FileClose(IsoStream* stream)
    {
        FileStream& f = DataOf<FileStream>(stream);
        f.settle();
        if (f.fd >= 0) {
            ::close(f.fd);
            f.fd = -1;
        }
        f.giveChunksBack();
        if (f.done != f.size && !f.failed)
            f.fail("read short");
        const Sha256Digest digest = f.hash.finish();
        const std::lock_guard lock(f.state->mutex);
        f.state->digests[f.index] = f.failed ? std::nullopt : std::optional(digest);
        return 1;
    }

    off_t FileSize(IsoStream* stream) { return DataOf<FileStream>(stream).size; }

    // Reads wanted bytes of fd into chunk; last: the file should end with them.
    ChunkRead ReadChunk(int fd, char* chunk, std::size_t wanted, bool last)
    {
        ChunkRead read;
        while (read.got < wanted) {
            const ssize_t n = ::read(fd, chunk + read.got, wanted - read.got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                read.failure = n < 0 ? std::strerror(errno) : "shrank while the image was written";
                return read;
            }
            read.got += static_cast<std::size_t>(n);
        }
        char more = 0;
        read.grew = last && ::read(fd, &more, 1) > 0;
        return read;
    }

    // Asks the reader for the chunk after the current one, into the chunk handed out before it.
    void RequestChunk(FileStream& f)
    {
        const auto wanted
            = static_cast<std::size_t>(std::min<off_t>(f.size - f.requested, ReadChunkBytes));
        f.requested += static_cast<off_t>(wanted);
        const bool last = f.requested == f.size;
        char* chunk = f.chunks[1 - f.current].get();
        f.reading = f.state->reader.post<ChunkRead>(
            [fd = f.fd, chunk, wanted, last] { return ReadChunk(fd, chunk, wanted, last); });
    }

    // The next chunk of the file, hashed beside; false once the file has failed.
    bool FetchChunk(FileStream& f)
    {
        if (!f.reading.valid())
            RequestChunk(f);
        const ChunkRead read = f.reading.get();
        if (!read.failure.empty()) {
            f.fail(read.failure);
            return false;
        }
        if (f.hashing.valid())
            f.hashing.get();
        f.current = 1 - f.current;
        f.hashing = f.state->reader.post<void>(
            [&f, data = f.chunks[f.current].get(), got = read.got] { f.hash.update(data, got); });
        f.chunkAt = 0;
        f.chunkEnd = read.got;
        if (read.grew)
            f.fail("grew while the image was written");
        else if (f.requested < f.size)
            RequestChunk(f);
        return true;
    }

    int FileRead(IsoStream* stream, void* buffer, std::size_t count)
    {
        FileStream& f = DataOf<FileStream>(stream);
        if (f.fd < 0)
            return f.done < f.size ? ISO_FILE_NOT_OPENED : 0;
        auto* bytes = static_cast<char*>(buffer);
        const std::size_t wanted = std::min<std::size_t>({ count,
            static_cast<std::size_t>(f.size - f.done), static_cast<std::size_t>(INT_MAX) });
        std::size_t got = 0;
        while (got < wanted) {
            if (f.chunkAt == f.chunkEnd && !FetchChunk(f))
                return ISO_FILE_READ_ERROR;
            const std::size_t n = std::min(wanted - got, f.chunkEnd - f.chunkAt);
            std::memcpy(bytes + got, f.chunks[f.current].get() + f.chunkAt, n);
            f.chunkAt += n;
            got += n;
        }
        f.done += static_cast<off_t>(got);
        return static_cast<int>(got);
    }

    int Repeatable(IsoStream*) { return 1; }

    // Ids no other stream of libisofs gives, so that no two files are taken for one.
    constexpr unsigned int StreamFsId = 0x53504d49;

    void FileId(IsoStream* stream, unsigned int* fsId, dev_t* devId, ino_t* inoId)
    {
        *fsId = StreamFsId;
        *devId = 0;
        *inoId = DataOf<FileStream>(stream).ino;
    }

    void FileFree(IsoStream* stream)
    {
        FileStream* f = &DataOf<FileStream>(stream);
        f->settle();
        if (f->fd >= 0)
            ::close(f->fd);
        f->giveChunksBack();
        delete f;
    }

    int NoUpdate(IsoStream*) { return 1; }

    int ManifestOpen(IsoStream* stream)
    {
        ManifestStream& m = DataOf<ManifestStream>(stream);
        std::vector<ManifestEntry> entries;
        bool whole = true;
        {
            const std::lock_guard lock(m.state->mutex);
            for (std::size_t i = 0; i < m.state->paths.size(); ++i) {
                if (!m.state->digests[i]) {
                    whole = false;
                    break;
                }
                entries.push_back({ m.state->paths[i], *m.state->digests[i] });
            }
        }
        if (!whole)
            m.state->fail(std::string(ManifestFileName) + ": a file was not read whole before it");
        m.text = ManifestText(std::move(entries));
        if (static_cast<off_t>(m.text.size()) != m.size && whole)
            m.state->fail(std::string(ManifestFileName) + ": not of the size laid out");
        m.text.resize(static_cast<std::size_t>(m.size));
        m.position = 0;
        return 1;
    }

    int ManifestClose(IsoStream*) { return 1; }

    off_t ManifestSize(IsoStream* stream) { return DataOf<ManifestStream>(stream).size; }

    int ManifestRead(IsoStream* stream, void* buffer, std::size_t count)
    {
        ManifestStream& m = DataOf<ManifestStream>(stream);
        const std::size_t n
            = std::min({ count, m.text.size() - m.position, static_cast<std::size_t>(INT_MAX) });
        std::memcpy(buffer, m.text.data() + m.position, n);
        m.position += n;
        return static_cast<int>(n);
    }

    void ManifestId(IsoStream* stream, unsigned int* fsId, dev_t* devId, ino_t* inoId)
    {
        *fsId = StreamFsId;
        *devId = 0;
        *inoId = DataOf<ManifestStream>(stream).ino;
    }

    void ManifestFree(IsoStream* stream) { delete &DataOf<ManifestStream>(stream); }

    IsoStreamIface FileStreamClass = MakeStreamClass(
        FileOpen, FileClose, FileSize, FileRead, Repeatable, FileId, FileFree, NoUpdate);
    IsoStreamIface ManifestStreamClass = MakeStreamClass(ManifestOpen, ManifestClose, ManifestSize,
        ManifestRead, Repeatable, ManifestId, ManifestFree, NoUpdate);

    std::vector<std::string> Components(std::string_view path)
    {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start < path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos)
                end = path.size();
            if (end > start)
                parts.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }

    std::string Reason(int code) { return iso_error_to_msg(code); }

    // Room for several chunks between the writer thread and the reader, in blocks of 2 KiB.
    constexpr int FifoBlocks = 4 * static_cast<int>(ReadChunkBytes / 2048);

    // A reader blocked on libisofs' buffer takes each block as it comes, with a wake-up of both
    // threads per 2 KiB; waiting for a whole chunk first lets the writer thread fill it alone.
    void WaitForChunk(burn::burn_source* source, int wanted, const std::atomic<bool>* cancel)
    {
        auto* ring = reinterpret_cast<::burn_source*>(source);
        for (;;) {
            std::size_t size = 0;
            std::size_t room = 0;
            // 1: still being filled; any other state has all it will get.
            if (iso_ring_buffer_get_status(ring, &size, &room) != 1 || room > size
                || size - room >= static_cast<std::size_t>(wanted) || room == 0
                || (cancel && cancel->load(std::memory_order_relaxed)))
                return;
            ::usleep(200);
        }
    }

    // The writer thread may still be winding down after its source was released; the image is
    // not to be touched again (nor freed) before it has.
    void WaitForWriter(IsoImage* image)
    {
        while (iso_image_generator_is_running(image) == 1)
            ::usleep(1000);
    }

} // namespace

struct VolumeImage::Contents
{
    IsoImage* image = nullptr;
    std::shared_ptr<ImageState> state = std::make_shared<ImageState>();
    struct File
    {
        std::string path;
        std::int64_t size = 0;
        struct timespec mtime
        {
        };
    };
    std::vector<File> files;
    std::optional<std::int64_t> size;

    ~Contents()
    {
        if (image)
            iso_image_unref(image);
    }

    // The folder `name` of parent, made from the source folder at sourcePath when missing.
    IsoDir* folder(
        IsoDir* parent, const std::string& name, const std::string& sourcePath, std::string& error)
    {
        IsoNode* node = nullptr;
        if (iso_dir_get_node(parent, name.c_str(), &node) == 1) {
            if (iso_node_get_type(node) == LIBISO_DIR)
                return reinterpret_cast<IsoDir*>(node);
            error = sourcePath + ": is not a folder in the image";
            return nullptr;
        }
        const int added
            = iso_tree_add_new_node(image, parent, name.c_str(), sourcePath.c_str(), &node);
        if (added < 0 || iso_node_get_type(node) != LIBISO_DIR) {
            error = sourcePath + ": " + (added < 0 ? Reason(added) : "is not a folder");
            return nullptr;
        }
        return reinterpret_cast<IsoDir*>(node);
    }

    bool addFile(IsoDir* parent, const std::string& name, const std::string& sourcePath,
        const std::string& imagePath, const struct stat& st, std::string& error)
    {
        auto* data = new FileStream;
        data->state = state;
        data->index = state->paths.size();
        data->sourcePath = sourcePath;
        data->size = st.st_size;
        data->ino = ++serial_id;
        IsoStream* stream = NewStream(&FileStreamClass, data);
        if (!stream) {
            delete data;
            error = sourcePath + ": out of memory";
            return false;
        }
        IsoFile* file = nullptr;
        // On success the file takes the stream's reference.
        const int added = iso_image_add_new_file(image, parent, name.c_str(), stream, &file);
        if (added < 0) {
            iso_stream_unref(stream);
            error = sourcePath + ": " + Reason(added);
            return false;
        }
        auto* node = reinterpret_cast<IsoNode*>(file);
        iso_node_set_permissions(node, st.st_mode & 07777);
        iso_node_set_uid(node, st.st_uid);
        iso_node_set_gid(node, st.st_gid);
        iso_node_set_mtime(node, st.st_mtim.tv_sec);
        iso_node_set_atime(node, st.st_atim.tv_sec);
        iso_node_set_ctime(node, st.st_ctim.tv_sec);
        state->paths.push_back(imagePath);
        state->digests.emplace_back();
        state->sources.push_back(sourcePath);
        state->ends.push_back((state->ends.empty() ? 0 : state->ends.back()) + st.st_size);
        files.push_back({ imagePath, st.st_size, st.st_mtim });
        return true;
    }

    bool addRow(const ImageSource& source, const CopyRow& row, std::string& error)
    {
        const bool filesOnly = row.kind != GroupKind::Subtree;
        const std::vector<std::string> parts = Components(row.groupPath);
        // libisofs takes absolute paths.
        std::string sourcePath(source.sourceRoot);
        if (sourcePath.empty() || sourcePath.front() != '/') {
            char* cwd = ::getcwd(nullptr, 0);
            sourcePath = std::string(cwd ? cwd : "") + '/' + sourcePath;
            std::free(cwd);
        }
        while (sourcePath.size() > 1 && sourcePath.back() == '/')
            sourcePath.pop_back();
        Fd dir = OpenDirectoryPath(sourcePath);
        if (!dir.valid()) {
            error = sourcePath + ": " + std::strerror(errno);
            return false;
        }
        IsoDir* imageDir = iso_image_get_root(image);
        std::string imagePrefix;
        for (const std::string& part : parts) {
            sourcePath += (sourcePath == "/" ? "" : "/") + part;
            if (part == "." || part == "..") {
                error = sourcePath + ": the row's path leaves its folder";
                return false;
            }
            dir = Fd(
                ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!dir.valid()) {
                error = sourcePath + ": " + std::strerror(errno);
                return false;
            }
            imageDir = folder(imageDir, part, sourcePath, error);
            if (!imageDir)
                return false;
            imagePrefix += part + '/';
        }
        std::unordered_map<std::string, IsoDir*> folders { { std::string(), imageDir } };
        WalkOptions options;
        options.maxLevels
            = filesOnly ? 0 : source.maxDepth - 1 - static_cast<std::int64_t>(parts.size());
        options.mounts = Mounts::Cross;
        options.leaveOtherMounts = source.oneFileSystem;
        options.tooDeepIsFault = true;
        const std::string top = sourcePath == "/" ? std::string() : sourcePath;
        const std::vector<WalkFault> faults = WalkBeneath(
            dir.get(), options, [&](const WalkEntry& e) {
                if (!error.empty())
                    return false;
                struct stat st;
                if (::fstatat(e.dir, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    error = top + '/' + e.prefix + e.name + ": " + std::strerror(errno);
                    return false;
                }
                const std::string name(e.name);
                if (filesOnly && S_ISDIR(st.st_mode))
                    return false;
                if (!source.exclusion.empty()
                    && source.exclusion.leftOut(imagePrefix + e.prefix, name, S_ISDIR(st.st_mode)))
                    return false;
                if (row.kind == GroupKind::FileRun
                    && (FileNameLess(name, row.firstName) || FileNameLess(row.lastName, name)))
                    return false;
                if (name == ManifestFileName && parts.empty() && e.prefix.empty()) {
                    error = top + '/' + name + ": bears the name of the image's manifest";
                    return false;
                }
                IsoDir* parent = folders.at(e.prefix);
                const std::string path = top + '/' + e.prefix + name;
                if (S_ISREG(st.st_mode))
                    return addFile(parent, name, path, imagePrefix + e.prefix + name, st, error)
                        && false;
                if (S_ISDIR(st.st_mode)) {
                    IsoDir* made = folder(parent, name, path, error);
                    if (made)
                        folders[e.prefix + name + '/'] = made;
                    return made != nullptr;
                }
                IsoNode* node = nullptr;
                if (const int added
                    = iso_tree_add_new_node(image, parent, name.c_str(), path.c_str(), &node);
                    added < 0)
                    error = path + ": " + Reason(added);
                return false;
            });
        if (error.empty() && !faults.empty())
            error = top + '/' + faults.front().path + ": " + faults.front().reason;
        return error.empty();
    }

    bool addManifest(std::string& error)
    {
        auto* data = new ManifestStream;
        data->state = state;
        data->size = ManifestBytes(state->paths);
        data->ino = ++serial_id;
        IsoStream* stream = NewStream(&ManifestStreamClass, data);
        if (!stream) {
            delete data;
            error = "out of memory";
            return false;
        }
        IsoFile* file = nullptr;
        const int added = iso_image_add_new_file(
            image, iso_image_get_root(image), std::string(ManifestFileName).c_str(), stream, &file);
        if (added < 0) {
            iso_stream_unref(stream);
            error = std::string(ManifestFileName) + ": " + Reason(added);
            return false;
        }
        // Written after every other file (weight 0), once all their digests are known. libisofs
        // compares weights by subtracting them: a small one, not INT_MIN.
        iso_node_set_sort_weight(reinterpret_cast<IsoNode*>(file), -1);
        iso_node_set_permissions(reinterpret_cast<IsoNode*>(file), 0444);
        return true;
    }

    IsoWriteOpts* options(bool sizeOnly) const
    {
        IsoWriteOpts* opts = nullptr;
        if (iso_write_opts_new(&opts, 0) < 0)
            return nullptr;
        iso_write_opts_set_iso_level(opts, 3);
        iso_write_opts_set_rockridge(opts, 1);
        iso_write_opts_set_joliet(opts, 1);
        iso_write_opts_set_joliet_long_names(opts, 1);
        // Folders stay where they are however deep or long their paths: Rock Ridge readers
        // need no relocation, and the checks before writing warn of what others would lose.
        iso_write_opts_set_allow_deep_paths(opts, 1);
        iso_write_opts_set_allow_longer_paths(opts, 1);
        // The MD5 records are found through extended attributes of the root and each file.
        iso_write_opts_set_aaip(opts, 1);
        iso_write_opts_set_record_md5(opts, 1, 1);
        iso_write_opts_set_sort_files(opts, 1);
        iso_write_opts_set_dir_rec_mtime(opts, 1 | 2);
        // Announcing the cancel (iso_write_opts_set_will_cancel) lays the image out a sector
        // short of what is then written, with MD5 records: the size is taken from a real writer,
        // stopped once a small buffer is full.
        if (sizeOnly)
            iso_write_opts_set_fifo_size(opts, 32);
        else
            iso_write_opts_set_fifo_size(opts, FifoBlocks);
        return opts;
    }
};

std::string ImageVolumeId(std::string_view label, int volume, int volumes)
{
    const std::string number = std::to_string(volume);
    if (label.empty())
        return std::string("DIRECTORY_").append(number);
    const std::size_t suffix = volumes > 1 ? number.size() + 1 : 0;
    std::string id(label.substr(0, VolumeIdCharacters - std::min(suffix, VolumeIdCharacters)));
    if (suffix > 0)
        id.append("_").append(number);
    return id;
}

std::string ImageFileName(std::int64_t volume) { return FolderLabel(volume) + ".iso"; }

VolumeImage::VolumeImage()
    : m_contents(std::make_unique<Contents>())
{
}

VolumeImage::~VolumeImage() = default;

std::unique_ptr<VolumeImage> VolumeImage::Make(const ImageSource& source,
    const std::vector<CopyRow>& rows, const std::string& volumeId, std::string& error,
    std::size_t* failedRow)
{
    error.clear();
    if (!InitImageLibrary(error))
        return nullptr;
    std::unique_ptr<VolumeImage> made(new VolumeImage());
    Contents& c = *made->m_contents;
    if (const int result = iso_image_new(volumeId.c_str(), &c.image); result < 0) {
        error = Reason(result);
        return nullptr;
    }
    iso_tree_set_follow_symlinks(c.image, 0);
    iso_tree_set_ignore_hidden(c.image, 0);
    iso_tree_set_ignore_special(c.image, 0);
    // The source's ACLs and extended attributes stay behind: only the MD5 records use them.
    iso_image_set_ignore_aclea(c.image, 1 | 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!c.addRow(source, rows[i], error)) {
            if (failedRow)
                *failedRow = i;
            return nullptr;
        }
    }
    if (!c.addManifest(error)) {
        if (failedRow)
            *failedRow = rows.size();
        return nullptr;
    }
    return made;
}

void VolumeImage::setVolumeId(const std::string& volumeId)
{
    iso_image_set_volume_id(m_contents->image, volumeId.c_str());
    iso_image_set_volset_id(m_contents->image, volumeId.c_str());
}

std::int64_t VolumeImage::sizeBytes()
{
    Contents& c = *m_contents;
    if (c.size)
        return *c.size;
    IsoWriteOpts* opts = c.options(true);
    ::burn_source* made = nullptr;
    const int result = opts ? iso_image_create_burn_source(c.image, opts, &made) : -1;
    if (opts)
        iso_write_opts_free(opts);
    if (result < 0 || !made)
        return -1;
    burn::burn_source* source = AsBurnSource(made);
    c.size = source->get_size(source);
    source->cancel(source);
    burn::burn_source_free(source);
    WaitForWriter(c.image);
    return *c.size;
}

burn::burn_source* VolumeImage::burnSource(std::string& error)
{
    Contents& c = *m_contents;
    {
        const std::lock_guard lock(c.state->mutex);
        c.state->failure.clear();
    }
    IsoWriteOpts* opts = c.options(false);
    if (!opts) {
        error = "out of memory";
        return nullptr;
    }
    ::burn_source* source = nullptr;
    const int result = iso_image_create_burn_source(c.image, opts, &source);
    iso_write_opts_free(opts);
    if (result < 0 || !source) {
        error = Reason(result);
        return nullptr;
    }
    return AsBurnSource(source);
}

bool VolumeImage::write(int fd, const std::atomic<bool>* cancel,
    std::atomic<std::int64_t>* bytesDone, std::string& error)
{
    burn::burn_source* source = burnSource(error);
    if (!source)
        return false;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(ReadChunkBytes));
    bool ok = true;
    // libisofs hands out whole requests only: a last one longer than what is left reads as the
    // end, so no request passes the size.
    std::int64_t left = source->get_size(source);
    // The image's pages go out while the rest is made, so that the flush at the end is short.
    constexpr std::int64_t WritebackBytes = 8 << 20;
    std::int64_t written = 0;
    std::int64_t flushed = 0;
    while (left > 0) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            error = std::string(CancelledReason);
            ok = false;
            break;
        }
        const int wanted = static_cast<int>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        WaitForChunk(source, wanted, cancel);
        const int n = ReadBurnSource(source, buffer.data(), wanted);
        if (n < 0) {
            error = "the image could not be made";
            ok = false;
            break;
        }
        if (n == 0)
            break;
        left -= n;
        for (int done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = std::strerror(errno);
                ok = false;
                break;
            }
            done += static_cast<int>(w);
        }
        if (!ok)
            break;
        written += n;
        if (written - flushed >= WritebackBytes) {
            ::sync_file_range(fd, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
            flushed = written;
        }
        if (bytesDone)
            bytesDone->fetch_add(n, std::memory_order_relaxed);
    }
    if (!ok)
        source->cancel(source);
    burn::burn_source_free(source);
    WaitForWriter(m_contents->image);
    // The writer thread has ended with the source's release; what it met is final.
    if (ok) {
        error = failure();
        ok = error.empty();
    }
    return ok;
}

std::string VolumeImage::failure() const
{
    const std::lock_guard lock(m_contents->state->mutex);
    return m_contents->state->failure;
}

std::vector<IndexEntry> VolumeImage::files(int volume) const
{
    std::vector<IndexEntry> out;
    out.reserve(m_contents->files.size());
    for (const Contents::File& f : m_contents->files)
        out.push_back(
            { f.path, volume, f.size, f.mtime.tv_sec, static_cast<std::int32_t>(f.mtime.tv_nsec) });
    return out;
}

} // namespace splitmere
