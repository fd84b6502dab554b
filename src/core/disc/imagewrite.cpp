// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/imagewrite.h"

#include "core/fs/fd.h"
#include "core/fs/volumedir.h"
#include "core/model/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

namespace {

    // The prefix every temporary entry of ours bears.
    std::string TemporaryName(std::int64_t volume) { return ".splitmere-" + ImageFileName(volume); }

    // Turns a row's paths in a folder into paths in its image: "/out/Directory 3/Photos" becomes
    // "/out/Directory 3.iso/Photos". This relies on destination starting with allocatedFolder,
    // whose length is taken before the ending is added.
    CopyRowPaths ImagePathsOf(
        const CopyRow& row, std::string_view sourceRoot, std::string_view destination)
    {
        CopyRowPaths paths = RowPathsOf(row, sourceRoot, destination);
        const std::size_t folder = paths.allocatedFolder.size();
        paths.allocatedFolder += ".iso";
        paths.destination = paths.allocatedFolder + paths.destination.substr(folder);
        return paths;
    }

    bool Cancelled(const std::atomic<bool>* cancel)
    {
        return cancel && cancel->load(std::memory_order_relaxed);
    }

    // Writes one image beneath the destination's descriptor: a temporary file made anew
    // (O_EXCL, no link followed), flushed, then renamed over "Directory N.iso".
    bool WriteImageFile(VolumeImage& image, int destinationDir, std::int64_t volume,
        const std::atomic<bool>* cancel, CopyLive* live, std::string& error)
    {
        const std::string temporary = TemporaryName(volume);
        // An interrupted run may have left this name behind, and O_EXCL below would then refuse to
        // create it. That it is absent is the usual case and no error.
        if (::unlinkat(destinationDir, temporary.c_str(), 0) != 0 && errno != ENOENT) {
            error = temporary + ": " + std::strerror(errno);
            return false;
        }
        Fd file(::openat(destinationDir, temporary.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.valid()) {
            error = temporary + ": " + std::strerror(errno);
            return false;
        }
        std::atomic<std::int64_t> written { 0 };
        std::atomic<std::int64_t>* counter = live ? &live->bytesDone : &written;
        // The counter may already hold the bytes of earlier images, so only its growth is taken as
        // this image's size. Nothing else may add to it meanwhile, or the comparison with
        // sizeBytes would fail a good image.
        const std::int64_t before = counter->load();
        bool ok = image.write(file.get(), cancel, counter, error);
        if (ok && counter->load() - before != image.sizeBytes()) {
            error = "the image came out at " + std::to_string(counter->load() - before)
                + " bytes, not the " + std::to_string(image.sizeBytes()) + " laid out";
            ok = false;
        }
        // The data is flushed before the rename, so that after a crash the final name does not
        // stand for an unfinished image; the directory is flushed afterwards to make the rename
        // itself last.
        if (ok && ::fsync(file.get()) != 0) {
            error = std::strerror(errno);
            ok = false;
        }
        file = Fd();
        if (ok
            && ::renameat(
                   destinationDir, temporary.c_str(), destinationDir, ImageFileName(volume).c_str())
                != 0) {
            error = ImageFileName(volume) + ": " + std::strerror(errno);
            ok = false;
        }
        // After a failure at any step above, the rename included, the temporary file is removed
        // here, while an older image under the final name stays as it was.
        if (!ok)
            ::unlinkat(destinationDir, temporary.c_str(), 0);
        else
            ::fsync(destinationDir);
        return ok;
    }

} // namespace

// Works through the planned volumes in order, each list starting with the rows carried over from
// the one before. A list is laid out, shortened by one row and laid out again until it fits or is
// empty. A round that has rows places or refuses at least one of them, so the outer loop ends even
// when carried rows run past the last planned volume.
ImageFit FitImages(const std::vector<CopyRow>& rows, const ImageSource& source,
    std::int64_t capacityBytes, const std::atomic<bool>* cancel)
{
    ImageFit fit;
    fit.rows = rows;
    std::map<std::int64_t, std::vector<std::size_t>> planned;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].hasFolder())
            planned[rows[i].folder].push_back(i);
    const std::int64_t lastPlanned = planned.empty() ? 0 : planned.rbegin()->first;
    std::deque<std::size_t> carried;
    std::int64_t volume = 0;
    for (std::int64_t next = 1; next <= lastPlanned || !carried.empty(); ++next) {
        if (Cancelled(cancel))
            break;
        std::vector<std::size_t> list(carried.begin(), carried.end());
        carried.clear();
        if (const auto found = planned.find(next); found != planned.end())
            list.insert(list.end(), found->second.begin(), found->second.end());
        if (list.empty())
            continue;
        ++volume;
        std::unique_ptr<VolumeImage> image;
        while (!list.empty()) {
            std::vector<CopyRow> volumeRows;
            volumeRows.reserve(list.size());
            for (const std::size_t i : list)
                volumeRows.push_back(rows[i]);
            std::string error;
            // Starts past the end, so if Make names no row, the last one is taken as the culprit.
            // Each refusal shortens the list, so the retries come to an end.
            std::size_t failed = list.size();
            image = VolumeImage::Make(
                source, volumeRows, ImageVolumeId({}, static_cast<int>(volume), 0), error, &failed);
            if (!image) {
                // A row whose tree cannot be read is left out; the others still make the image.
                const std::size_t at = std::min(failed, list.size() - 1);
                fit.refused.emplace_back(rows[list[at]].row, error);
                fit.rows[list[at]].folder = UnallocatedFolder;
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                continue;
            }
            const std::int64_t size = image->sizeBytes();
            if (size >= 0 && size <= capacityBytes)
                break;
            // Moving on cannot help a row that is already alone on its volume, so it is refused.
            if (list.size() == 1) {
                fit.refused.emplace_back(rows[list.front()].row, std::string(ImageTooLargeReason));
                fit.rows[list.front()].folder = TooLargeFolder;
                list.clear();
                image.reset();
                break;
            }
            // The last row moves on, ahead of the next volume's own; the estimate is meant to
            // leave this rare, so the image is laid out again after each.
            carried.push_front(list.back());
            // Taken from the back and put at the front, the rows keep their order: from 4, 5, 6
            // first 6 moves, then 5, and the next volume begins with 5, 6.
            list.pop_back();
        }
        // No row was left for this volume, so its number goes to the next one and the images stay
        // numbered without gaps.
        if (list.empty()) {
            --volume;
            continue;
        }
        for (const std::size_t i : list) {
            // Any change of number counts, not only a carry: if the plan uses volumes 1 and 3,
            // these become images 1 and 2, and the rows of 3 are counted.
            if (fit.rows[i].folder != volume)
                ++fit.moved;
            fit.rows[i].folder = volume;
        }
        fit.images.resize(static_cast<std::size_t>(volume));
        fit.images[static_cast<std::size_t>(volume - 1)] = std::move(image);
    }
    return fit;
}

ImageRunResult WriteImages(const ImageJob& job,
    const std::function<void(int row, const CopyOutcome& outcome)>& rowDone, CopyLive* live,
    std::atomic<std::int64_t>* totalBytes, const std::atomic<bool>* cancel)
{
    ImageRunResult result;
    const DestinationDir destination = DestinationDir::Open(job.destination);
    if (!destination.dir.valid()) {
        result.problem = "cannot open " + job.destination + ": " + std::strerror(destination.error);
        result.anyFailed = true;
        return result;
    }
    const int destinationDir = destination.dir.get();
    // Only Failed marks the run as failed; a row left out by a cancel or by the plan is NotCopied
    // and does not.
    auto report = [&](const CopyRow& row, CopyStatus status, std::string reason) {
        CopyOutcome outcome;
        outcome.status = status;
        outcome.paths = ImagePathsOf(row, job.source.sourceRoot, job.destination);
        // The reason names the path it is about.
        outcome.reason = std::move(reason);
        if (status == CopyStatus::Failed)
            result.anyFailed = true;
        if (rowDone)
            rowDone(row.row, outcome);
    };

    ImageFit fit = FitImages(job.rows, job.source, job.capacityBytes, cancel);
    result.moved = fit.moved;
    const int volumes = static_cast<int>(fit.images.size());
    result.imageBytes.assign(fit.images.size(), 0);
    std::int64_t sum = 0;
    for (int v = 1; v <= volumes; ++v) {
        VolumeImage* image = fit.images[static_cast<std::size_t>(v - 1)].get();
        if (image) {
            // The fit had to lay the images out before the number of volumes was known, with 0 in
            // its place; the final id is set here, before the sizes are summed.
            image->setVolumeId(ImageVolumeId(job.label, v, volumes));
            sum += image->sizeBytes();
        }
    }
    if (totalBytes)
        totalBytes->store(sum);

    VolumeIndex index;
    index.settings = job.settings;
    index.volumes = volumes;
    index.progress.resize(static_cast<std::size_t>(volumes));
    for (const CopyRow& row : fit.rows)
        if (row.hasFolder())
            index.groups.push_back(
                { static_cast<int>(row.folder), row.bytes, row.kind, row.groupPath });
    // Replaces the earlier message each time, so a later success clears it. A failed index does
    // not stop the images.
    auto writeIndex = [&] {
        const WriteOutcome written = WriteIndex(destinationDir, index);
        result.indexProblem
            = written.ok ? std::string() : std::string(IndexFileName) + ": " + written.message;
    };
    writeIndex();

    // Rows on no image: those the fit refused, and those the plan gave no folder.
    std::map<int, std::string> refused(fit.refused.begin(), fit.refused.end());
    for (const CopyRow& row : fit.rows) {
        if (row.hasFolder())
            continue;
        if (const auto found = refused.find(row.row); found != refused.end())
            report(row, CopyStatus::Failed, found->second);
        else
            report(row, CopyStatus::NotCopied, std::string(NoFolderReason));
    }

    // After a cancel the loop still visits the remaining volumes, so that their rows are reported
    // and their progress is set in the index.
    for (int v = 1; v <= volumes; ++v) {
        VolumeImage* image = fit.images[static_cast<std::size_t>(v - 1)].get();
        std::string error;
        bool written = false;
        if (!image)
            error = "no image was laid out";
        else if (Cancelled(cancel))
            error = std::string(CancelledReason);
        else
            written = WriteImageFile(*image, destinationDir, v, cancel, live, error);
        // An image completed before the cancel was noticed stays Copied; a write that failed while
        // the flag is set counts as cancelled, whatever its error.
        const bool cancelled = !written && Cancelled(cancel);
        result.cancelled = result.cancelled || cancelled;
        int rowsOfVolume = 0;
        for (const CopyRow& row : fit.rows) {
            if (row.folder != v)
                continue;
            ++rowsOfVolume;
            if (written)
                report(row, CopyStatus::Copied, {});
            else
                report(row, cancelled ? CopyStatus::NotCopied : CopyStatus::Failed, error);
        }
        IndexVolume& progress = index.progress[static_cast<std::size_t>(v - 1)];
        progress.progress = written ? VolumeProgress::Complete
            : cancelled             ? VolumeProgress::Planned
                                    : VolumeProgress::Failed;
        progress.failedRows = written || cancelled ? 0 : rowsOfVolume;
        // Files enter the index only once their image has its final name, so no entry refers to an
        // image this run did not finish.
        if (written) {
            result.imageBytes[static_cast<std::size_t>(v - 1)] = image->sizeBytes();
            for (IndexEntry& entry : image->files(v))
                index.files.push_back(std::move(entry));
            if (live)
                live->filesDone.fetch_add(1);
        }
        writeIndex();
    }
    return result;
}

} // namespace splitmere
