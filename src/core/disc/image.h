// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/fs/exclusion.h"
#include "core/model/folders.h"
#include "core/volume/volumeindex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace burn {
struct burn_source;
}

namespace splitmere {

/// Where the files of an image are read from, as the plan's survey walked it.
struct ImageSource
{
    /// The surveyed folder, ending in '/'.
    std::string sourceRoot;
    /// Deepest level carried, the source folder at 1.
    std::int64_t maxDepth = DefaultMaxDepth;
    /// Folders on another file system than the one holding them are left out.
    bool oneFileSystem = false;
    /// What the survey left out by its patterns is left out of the image too.
    Exclusion exclusion {};
};

/// The volume id of image `volume` of `volumes`: "DIRECTORY_N", or the user's label (with "_N"
/// when there are several images), in the 32 characters a volume id holds.
std::string ImageVolumeId(std::string_view label, int volume, int volumes);

/// "Directory N.iso".
std::string ImageFileName(std::int64_t volume);

/// The image of one volume: its rows' trees, taken from the source's paths with their names,
/// modes, times and links (Rock Ridge) and names Windows reads (Joliet), ISO level 3, with the
/// volume's SPLITMERE.SHA256 in its root and MD5 records of the session and of every file. Making
/// it reads the folders and the files' metadata only; the files' bytes are read as the image is
/// streamed, and hashed for the manifest as they pass.
class VolumeImage
{
public:
    /// The image of rows (one volume's), or null with error set and failedRow the index of the row
    /// when a row's tree cannot be read.
    static std::unique_ptr<VolumeImage> Make(const ImageSource& source,
        const std::vector<CopyRow>& rows, const std::string& volumeId, std::string& error,
        std::size_t* failedRow = nullptr);
    ~VolumeImage();
    VolumeImage(const VolumeImage&) = delete;
    VolumeImage& operator=(const VolumeImage&) = delete;

    /// Names the volume; its id takes the same room whatever it says.
    void setVolumeId(const std::string& volumeId);
    /// The exact size of the image in bytes, as libisofs lays it out, before a byte is read.
    std::int64_t sizeBytes();
    /// The image as a stream of sizeBytes() bytes: a libburn source whose writer starts at once,
    /// for burn_track_set_source(). Released with burn_source_free(); it may outlive this object.
    /// Null with error set when libisofs refuses. After the stream ended, failure() says whether
    /// a source file let it down.
    burn::burn_source* burnSource(std::string& error);
    /// Streams the image into fd. False with error set on a failure or, with reason cancelled,
    /// on cancel; bytesDone counts what was written.
    bool write(int fd, const std::atomic<bool>* cancel, std::atomic<std::int64_t>* bytesDone,
        std::string& error);
    /// Why a source file could not be streamed whole since the last burnSource(); empty when none
    /// failed. Such an image is not to be kept.
    std::string failure() const;
    /// The image's files below its root, the manifest aside, for the destination's index.
    std::vector<IndexEntry> files(int volume) const;

    struct Contents;

private:
    VolumeImage();
    std::unique_ptr<Contents> m_contents;
};

} // namespace splitmere
