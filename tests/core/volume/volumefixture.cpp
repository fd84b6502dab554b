// SPDX-License-Identifier: GPL-3.0-or-later
#include "volumefixture.h"

#include "core/fs/fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere::test {

namespace {

    // Prepares volumes on disk for tests: one entry point hashes a folder tree and writes a
    // manifest from the result, the other damages a single bit of a file while hiding the change
    // from its timestamps. The walk goes down through directory descriptors and gathers its
    // entries in one vector shared by every level of the recursion.
    [[noreturn]] void Fail(const std::string& what)
    {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }

    void HashBelow(int dir, const std::string& prefix, std::vector<ManifestEntry>& entries)
    {
        // closedir also closes the descriptor that fdopendir took over, so the stream gets a
        // duplicate and dir stays usable for the fstatat and openat calls below.
        DIR* stream = ::fdopendir(::dup(dir));
        if (!stream)
            Fail("list " + prefix);
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(stream))
            names.emplace_back(entry->d_name);
        ::closedir(stream);
        for (const std::string& name : names) {
            struct stat st;
            // The manifest is left out only at the top, where prefix is empty; a file of that name
            // in a sub-folder is hashed like the others.
            if (name == "." || name == ".." || (prefix.empty() && name == ManifestFileName)
                || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
                HashBelow(sub.get(), prefix + name + "/", entries);
            } else if (S_ISREG(st.st_mode)) {
                Fd in(::openat(dir, name.c_str(), O_RDONLY));
                Sha256 hasher;
                char buffer[1 << 16];
                for (ssize_t n; (n = ::read(in.get(), buffer, sizeof buffer)) > 0;)
                    hasher.update(buffer, static_cast<std::size_t>(n));
                entries.push_back({ prefix + name, hasher.finish() });
            }
        }
    }

} // namespace

std::vector<ManifestEntry> WriteManifestFor(const std::string& volume)
{
    Fd dir = OpenDirectoryPath(volume);
    if (!dir.valid())
        Fail("open " + volume);
    std::vector<ManifestEntry> entries;
    HashBelow(dir.get(), "", entries);
    const WriteOutcome outcome = WriteManifest(dir.get(), entries);
    if (!outcome.ok)
        throw std::runtime_error(outcome.message);
    // Sorting comes after the write, so it gives the caller an order that does not depend on
    // readdir.
    std::sort(entries.begin(), entries.end(),
        [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    return entries;
}

void FlipBit(const std::string& file, off_t offset, int bit)
{
    Fd fd(::open(file.c_str(), O_RDWR));
    struct stat st;
    char byte = 0;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || ::pread(fd.get(), &byte, 1, offset) != 1)
        Fail("read " + file);
    // With bit 0, 0x61 becomes 0x60; a second call with the same arguments restores the byte.
    byte = static_cast<char>(byte ^ (1 << bit));
    const timespec times[2] = { st.st_atim, st.st_mtim };
    if (::pwrite(fd.get(), &byte, 1, offset) != 1 || ::futimens(fd.get(), times) != 0
        || ::fsync(fd.get()) != 0)
        Fail("write " + file);
}

} // namespace splitmere::test
