// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/imageverify.h"

#include "core/disc/drive.h"
#include "core/disc/image.h"
#include "core/disc/imagelib.h"
#include "core/fs/fd.h"
#include "core/fs/folderentries.h"
#include "core/volume/manifest.h"
#include "core/volume/sha256.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

namespace {

    // Checks a disc image, from a file or a drive, without mounting it. VerifyImage and
    // VerifyDiscInDrive open a descriptor and hand it to VerifyImageFile, which has libisofs
    // import the tree through a small data source of preads on that descriptor. The manifest in
    // the root is parsed first; then each listed file is streamed once into two hashes, unlisted
    // files are looked for, and the raw blocks of the session are hashed last. Trouble with the
    // image as a whole goes to the verdict's problem, trouble with single files to its findings.
    // The descriptor has to stay open until the import is released.
    constexpr std::int64_t Block = 2048;

    // An image read through its descriptor, block by block.
    int SourceOpen(IsoDataSource*) { return 1; }
    int SourceClose(IsoDataSource*) { return 1; }

    // Fills one whole block or fails: a short pread is continued where it stopped, and an end of
    // file inside the block counts as a mishap, since libisofs expects all 2048 bytes. Block 16,
    // for example, starts at byte 32768.
    int SourceRead(IsoDataSource* source, uint32_t lba, uint8_t* buffer)
    {
        // The pointer field carries the descriptor's number itself and is not to be dereferenced.
        const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(source->data));
        std::size_t got = 0;
        while (got < Block) {
            const ssize_t n = ::pread(fd, buffer + got, Block - got,
                static_cast<off_t>(lba) * Block + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return ISO_DATA_SOURCE_MISHAP;
            got += static_cast<std::size_t>(n);
        }
        return 1;
    }

    // Nothing to release: data points to no memory, and the descriptor belongs to the caller's Fd.
    void SourceFree(IsoDataSource*) { }

    struct ImportedImage
    {
        IsoImage* image = nullptr;
        ~ImportedImage()
        {
            if (image)
                iso_image_unref(image);
        }
    };

    // Hands the file's content to each in order, at most 64 KiB at a time. False means a cancel or
    // a read error alike; the caller has to look at the cancel flag again to tell them apart. By
    // then each may already have received part of the file.
    bool ReadStream(IsoFile* file, const std::atomic<bool>* cancel, VerifyLive* live,
        const std::function<void(const char*, std::size_t)>& each, std::string& error)
    {
        IsoStream* stream = iso_file_get_stream(file);
        if (int opened = iso_stream_open(stream); opened < 0) {
            error = iso_error_to_msg(opened);
            return false;
        }
        std::vector<char> buffer(std::size_t(1) << 16);
        bool ok = true;
        while (true) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                ok = false;
                error = "cancelled";
                break;
            }
            const int n = iso_stream_read(stream, buffer.data(), buffer.size());
            if (n < 0) {
                error = iso_error_to_msg(n);
                ok = false;
                break;
            }
            if (n == 0)
                break;
            each(buffer.data(), static_cast<std::size_t>(n));
            if (live)
                live->bytesDone.fetch_add(n, std::memory_order_relaxed);
        }
        iso_stream_close(stream);
        return ok;
    }

    // A null result has two meanings: isOther is true when the path exists but is a folder, a link
    // or another special node, and false when the lookup found nothing. The slash is added because
    // the paths passed in start at the root without one.
    IsoFile* FileAt(IsoImage* image, const std::string& path, bool& isOther)
    {
        IsoNode* node = nullptr;
        isOther = false;
        if (iso_tree_path_to_node(image, ("/" + path).c_str(), &node) != 1 || !node)
            return nullptr;
        if (iso_node_get_type(node) != LIBISO_FILE) {
            isOther = true;
            return nullptr;
        }
        return reinterpret_cast<IsoFile*>(node);
    }

    // Collects regular files only, folder by folder, as paths like "a/b.txt" without a leading
    // slash, so that they can be compared with the manifest's paths as strings. Links and other
    // special nodes are passed over.
    void ListFiles(IsoDir* dir, const std::string& prefix, std::vector<std::string>& out)
    {
        IsoDirIter* iter = nullptr;
        if (iso_dir_get_children(dir, &iter) != 1)
            return;
        IsoNode* node = nullptr;
        while (iso_dir_iter_next(iter, &node) == 1) {
            const std::string path = prefix + iso_node_get_name(node);
            if (iso_node_get_type(node) == LIBISO_DIR)
                ListFiles(reinterpret_cast<IsoDir*>(node), path + '/', out);
            else if (iso_node_get_type(node) == LIBISO_FILE)
                out.push_back(path);
        }
        iso_dir_iter_free(iter);
    }

    // The session's MD5 record against the blocks it covers; empty when they match or none is
    // recorded.
    std::string SessionMismatch(int fd, IsoImage* image)
    {
        uint32_t start = 0;
        uint32_t end = 0;
        char recorded[16];
        // An image without a record gets a message too, so it does not count as matching.
        if (iso_image_get_session_md5(image, &start, &end, recorded, 0) != 1)
            return "the image holds no MD5 record of its session";
        void* context = nullptr;
        if (iso_md5_start(&context) < 0)
            return "out of memory";
        std::vector<char> buffer(std::size_t(1) << 16);
        // The range is counted in blocks and its end is exclusive: start 32 and end 100 mean bytes
        // 65536 up to 204800. Each read is clamped to stop, since a byte beyond it would change
        // the digest.
        off_t at = static_cast<off_t>(start) * Block;
        const off_t stop = static_cast<off_t>(end) * Block;
        std::string problem;
        while (at < stop) {
            const ssize_t n = ::pread(fd, buffer.data(),
                static_cast<std::size_t>(
                    std::min<off_t>(stop - at, static_cast<off_t>(buffer.size()))),
                at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                problem = n < 0 ? std::strerror(errno) : "the image is cut short";
                break;
            }
            iso_md5_compute(context, buffer.data(), static_cast<int>(n));
            at += n;
        }
        char computed[16];
        // Called after a failed read as well, because it also frees the context; the earlier
        // problem then takes precedence over the comparison.
        iso_md5_end(&context, computed);
        if (problem.empty() && !iso_md5_match(recorded, computed))
            problem = "the image's MD5 record of its session does not match";
        return problem;
    }

} // namespace

std::vector<int> NumberedImages(int destinationDir)
{
    std::vector<int> numbers;
    // Opened anew rather than duplicated, so that reading the entries does not move the position
    // of the caller's descriptor.
    const Fd dir(::openat(destinationDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return numbers;
    ReadDirectory(dir.get(), [&](const char* name, unsigned char) {
        const std::string_view text(name);
        constexpr std::string_view prefix = "Directory ";
        if (!text.starts_with(prefix) || !text.ends_with(".iso"))
            return;
        // "Directory 12.iso" has 16 characters; less 10 for the prefix and 4 for the ending, the
        // two digits remain. Prefix and ending cannot overlap, so the length cannot go below zero.
        const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - 4);
        int number = 0;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Only the exact spelling that ImageFileName produces is taken, because VerifyImage
        // rebuilds the name from the number. "007" falls to the leading zero, "12x" to the
        // unparsed rest, "-3" to the sign, and a number too large for int to the error code.
        if (!digits.empty() && digits.front() != '0' && parsed.ec == std::errc()
            && parsed.ptr == digits.data() + digits.size() && number > 0
            && ImageFileName(number) == text)
            numbers.push_back(number);
    });
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

VolumeVerdict VerifyImage(int destinationDir, int volume, const VerifyOptions& options)
{
    const Fd file(
        ::openat(destinationDir, ImageFileName(volume).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return VerifyImageFile(file, ImageFileName(volume), volume, options);
}

VolumeVerdict VerifyDiscInDrive(const std::string& address, const VerifyOptions& options)
{
    // A pseudo-drive is a file; a real one its device, read as the image it holds.
    const Fd disc(::open(DrivePath(address).c_str(), O_RDONLY | O_CLOEXEC));
    return VerifyImageFile(disc, address, 0, options);
}

VolumeVerdict VerifyImageFile(
    const Fd& file, const std::string& name, int volume, const VerifyOptions& options)
{
    VolumeVerdict verdict;
    verdict.volume = volume;
    verdict.folder = name;
    std::string error;
    if (!InitImageLibrary(error)) {
        verdict.problem = error;
        return verdict;
    }
    struct stat st;
    if (!file.valid() || ::fstat(file.get(), &st) != 0
        || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        verdict.problem = file.valid() ? "is not a file" : std::strerror(errno);
        return verdict;
    }
    // Read from the medium: what the page cache holds of the image goes first.
    ::fdatasync(file.get());
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);

    IsoDataSource source {};
    // This function's own reference, never given back: libisofs frees a source whose count drops
    // to zero, and this one lives on the stack. It is declared before imported so that the image,
    // whose files read through it, is released first.
    source.refcount = 1;
    source.open = SourceOpen;
    source.close = SourceClose;
    source.read_block = SourceRead;
    source.free_data = SourceFree;
    source.data = reinterpret_cast<void*>(static_cast<std::intptr_t>(file.get()));
    ImportedImage imported;
    IsoReadOpts* readOptions = nullptr;
    if (iso_image_new("", &imported.image) < 0 || iso_read_opts_new(&readOptions, 0) < 0) {
        verdict.problem = "out of memory";
        return verdict;
    }
    iso_read_opts_set_no_joliet(readOptions, 1);
    // The MD5 records are read, and compared here rather than by the import.
    iso_read_opts_set_no_aaip(readOptions, 0);
    iso_read_opts_set_no_md5(readOptions, 2);
    IsoReadImageFeatures* features = nullptr;
    const int read = iso_image_import(imported.image, &source, readOptions, &features);
    iso_read_opts_free(readOptions);
    if (features)
        iso_read_image_features_destroy(features);
    if (read < 0) {
        verdict.problem = std::string("cannot be read as an image: ") + iso_error_to_msg(read);
        return verdict;
    }

    bool isOther = false;
    IsoFile* manifestFile = FileAt(imported.image, std::string(ManifestFileName), isOther);
    std::string manifestText;
    if (!manifestFile) {
        verdict.problem = "holds no " + std::string(ManifestFileName);
        return verdict;
    }
    if (!ReadStream(
            manifestFile, nullptr, nullptr,
            [&](const char* data, std::size_t n) { manifestText.append(data, n); }, error)) {
        verdict.problem = std::string(ManifestFileName) + " cannot be read: " + error;
        return verdict;
    }
    const ManifestRead manifest = ParseManifest(manifestText);
    if (manifest.status != ManifestRead::Status::Read) {
        verdict.problem = std::string(ManifestFileName) + ": " + manifest.message;
        return verdict;
    }
    if (options.live) {
        options.live->filesTotal.fetch_add(static_cast<std::int64_t>(manifest.entries.size()));
        options.live->bytesTotal.fetch_add(st.st_size);
    }

    auto add = [&](std::string path, FileFault fault, std::string detail) {
        verdict.findings.push_back({ std::move(path), fault, std::move(detail) });
    };
    std::set<std::string> listed;
    for (const ManifestEntry& entry : manifest.entries) {
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
            verdict.cancelled = true;
            break;
        }
        // Noted before the lookup, so a listed file that turns out unreadable or changed is not
        // reported again as extra.
        listed.insert(entry.path);
        IsoFile* found = FileAt(imported.image, entry.path, isOther);
        if (!found) {
            if (isOther)
                add(entry.path, FileFault::Changed, "not a regular file");
            else
                add(entry.path, FileFault::Missing, {});
            continue;
        }
        Sha256 hash;
        void* md5 = nullptr;
        iso_md5_start(&md5);
        const bool whole = ReadStream(
            found, options.cancel, options.live,
            [&](const char* data, std::size_t n) {
                hash.update(data, n);
                iso_md5_compute(md5, const_cast<char*>(data), static_cast<int>(n));
            },
            error);
        char computed[16];
        // Ended before the result is looked at, so the context is released on the cancel and error
        // paths too.
        iso_md5_end(&md5, computed);
        if (!whole) {
            if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
                verdict.cancelled = true;
                break;
            }
            add(entry.path, FileFault::Unreadable, error);
            continue;
        }
        // Counts files read to their end, whether or not their digest then matches.
        ++verdict.files;
        verdict.bytes += iso_file_get_size(found);
        if (options.live)
            options.live->filesDone.fetch_add(1, std::memory_order_relaxed);
        char recorded[16];
        // At most one finding per file: the MD5 record is consulted only when the manifest's
        // digest matches. A file without a record passes on its SHA-256 alone.
        if (hash.finish() != entry.digest)
            add(entry.path, FileFault::Changed, {});
        else if (iso_file_get_md5(imported.image, found, recorded, 0) == 1
            && !iso_md5_match(recorded, computed))
            add(entry.path, FileFault::Changed, "its MD5 record does not match");
    }
    // After a cancel, listed holds only part of the manifest, and the files not reached yet would
    // look extra.
    if (!verdict.cancelled) {
        std::vector<std::string> files;
        ListFiles(iso_image_get_root(imported.image), {}, files);
        for (const std::string& path : files)
            if (path != ManifestFileName && !listed.count(path))
                add(path, FileFault::Extra, {});
        if (std::string session = SessionMismatch(file.get(), imported.image); !session.empty())
            verdict.problem = session;
    }
    CountFindings(verdict);
    return verdict;
}

} // namespace splitmere
