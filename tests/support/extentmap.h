// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where a file's bytes lie on the device below its file system, for the tests that change a
// medium beneath its page cache.

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace splitmere::test {

/// The device offset of the file's first byte (its data written out first); none when the file
/// system gives no extent map.
inline std::optional<off_t> FirstExtentOffset(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    alignas(fiemap) char request[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(request);
    map->fm_length = ~0ULL;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents >= 1;
    ::close(fd);
    if (!mapped)
        return std::nullopt;
    return static_cast<off_t>(map->fm_extents[0].fe_physical);
}

} // namespace splitmere::test
