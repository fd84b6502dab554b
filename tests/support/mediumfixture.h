// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere::test {

/// A fresh folder below $TMPDIR (or /tmp), removed with everything in it at the end.
class ScratchDir
{
public:
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place with the name
        // it chose, so the pattern has to be a writable string.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/splitmere-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        // Set only once the folder exists. If the constructor throws, the destructor does not run,
        // so nothing else is removed.
        m_path = pattern;
    }
    ~ScratchDir()
    {
        // The overload taking an error code reports failure there instead of throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would own the same folder, and the first of the two to go would remove it under the
    // other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// A file of size bytes: sparse unless dense, in which case it is written with a pattern.
inline void MakeFile(const std::string& path, std::int64_t size, bool dense = false)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot make " + path);
    bool ok = true;
    if (dense) {
        std::string block(65536, 'x');
        for (std::int64_t done = 0; ok && done < size;) {
            // The last block may be shorter: a size of 100000 is written as 65536 and then 34464
            // bytes.
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size())));
            block[0] = static_cast<char>(done * 31 + size);
            // A short write counts as a failure too, and ends the loop.
            ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
            done += static_cast<std::int64_t>(n);
        }
    } else {
        ok = ftruncate(fd, size) == 0;
    }
    // Closed before the throw below, so a failed fill does not leak the descriptor.
    close(fd);
    if (!ok)
        throw std::runtime_error("cannot fill " + path);
}

} // namespace splitmere::test
