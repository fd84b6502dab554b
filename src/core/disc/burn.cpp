// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/burn.h"

#include "core/disc/drive.h"
#include "core/fs/fd.h"
#include "core/text/figuretext.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace splitmere {

using namespace burn;

namespace {

    // Writes a data source to a disc through libburn and proves the result by SHA-256. BurnDisc
    // wraps the source so that its bytes are hashed as libburn pulls them, then takes hold of the
    // drive again and has ReadHeld hash the same number of bytes from the disc. BurnImageFile
    // feeds an image file into that path; CheckDisc hashes an image and compares a disc with it,
    // writing nothing. Progress goes out through an optional BurnLive, and an optional cancel flag
    // is polled between steps.
    constexpr std::int64_t BlockBytes = 2048;
    constexpr auto PollPause = std::chrono::milliseconds(50);

    bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

    void SetPhase(BurnLive* live, BurnPhase phase, std::int64_t total)
    {
        // Without live nobody is watching. Otherwise each phase starts its byte count at 0, except
        // Done, which shows the whole total.
        if (!live)
            return;
        live->phase = phase;
        live->bytesDone = phase == BurnPhase::Done ? total : 0;
        live->totalBytes = total;
    }

    /// A track source that passes another's bytes on and keeps their SHA-256: the digest of what
    /// the drive was fed, whatever made the bytes.
    struct DigestSource
    {
        burn_source* inner = nullptr;
        std::mutex mutex; // libburn reads on its own thread
        Sha256 sha;
        // Bytes passed on so far. BurnDisc compares this with the promised size, so a source that
        // ends early is noticed even when the drive reports success.
        std::int64_t fed = 0;

        static DigestSource& of(burn_source* source)
        {
            return *static_cast<DigestSource*>(source->data);
        }

        static int read(burn_source* source, unsigned char* buffer, int size)
        {
            DigestSource& self = of(source);
            const int count = self.inner->read ? self.inner->read(self.inner, buffer, size)
                                               : self.inner->read_xt(self.inner, buffer, size);
            // End of data (0) and errors (negative) go back to libburn unchanged and add nothing
            // to the digest.
            if (count > 0) {
                const std::lock_guard lock(self.mutex);
                self.sha.update(buffer, static_cast<std::size_t>(count));
                self.fed += count;
            }
            return count;
        }
        static off_t size(burn_source* source)
        {
            return of(source).inner->get_size(of(source).inner);
        }
        static int setSize(burn_source* source, off_t size)
        {
            return of(source).inner->set_size(of(source).inner, size);
        }
        static void freeData(burn_source* source)
        {
            // Runs when the last reference to the wrapper goes. It gives back the reference to
            // inner taken in NewDigestSource, and the keeper pointer handed out there is dead
            // afterwards.
            DigestSource* self = &of(source);
            burn_source_free(self->inner);
            delete self;
        }
    };

    /// A new source over inner with its own digest (one reference, to be freed by the caller), and
    /// the digest's keeper, alive until the source is freed.
    burn_source* NewDigestSource(burn_source* inner, DigestSource*& keeper)
    {
        // libburn frees the struct itself, with free().
        auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
        keeper = new DigestSource;
        keeper->inner = inner;
        // The wrapper holds a reference of its own, so the caller's stays valid and is still the
        // caller's to free.
        inner->refcount++;
        source->refcount = 1;
        source->read = &DigestSource::read;
        source->get_size = &DigestSource::size;
        source->set_size = &DigestSource::setSize;
        source->free_data = &DigestSource::freeData;
        source->data = keeper;
        return source;
    }

    // The deleters below let every early return in BurnDisc give its libburn objects back.
    struct DiscFree
    {
        void operator()(burn_disc* disc) const { burn_disc_free(disc); }
    };
    struct SessionFree
    {
        void operator()(burn_session* session) const { burn_session_free(session); }
    };
    struct TrackFree
    {
        void operator()(burn_track* track) const { burn_track_free(track); }
    };
    struct OptionsFree
    {
        void operator()(burn_write_opts* options) const { burn_write_opts_free(options); }
    };
    struct SourceFree
    {
        void operator()(burn_source* source) const { burn_source_free(source); }
    };

    // The file or block device of a pseudo-drive, opened for reading.
    Fd OpenPseudoDrive(const HeldDrive& drive)
    {
        // An invalid Fd stands for a real drive or another kind of address, as well as for a
        // failed open; callers then go without the file.
        if (!drive.pseudo() || !drive.address().starts_with("stdio:"))
            return Fd();
        return Fd(::open(DrivePath(drive.address()).c_str(), O_RDONLY | O_CLOEXEC));
    }

    // A pseudo-drive is read back through the page cache unless its pages are dropped first:
    // written out, then let go.
    void DropCachedPages(const HeldDrive& drive)
    {
        // POSIX_FADV_DONTNEED leaves dirty pages in the cache, so the flush has to come first. A
        // descriptor opened for reading is enough for both calls.
        const Fd fd = OpenPseudoDrive(drive);
        if (!fd.valid())
            return;
        ::fdatasync(fd.get());
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }

    /// The bytes of a disc from its start, read in steps the drive takes at once.
    DiscReading ReadHeld(
        HeldDrive& drive, std::int64_t bytes, BurnLive* live, const std::atomic<bool>* cancel)
    {
        DiscReading reading;
        DropCachedPages(drive);
        SetPhase(live, BurnPhase::ReadingBack, bytes);
        Sha256 sha;
        // 32 blocks are 65,536 bytes, so 163,840 bytes are read in steps of 65,536, 65,536 and
        // 32,768.
        std::vector<char> buffer(32 * BlockBytes);
        TakeBurnMessage();
        for (std::int64_t at = 0; at < bytes;) {
            if (Cancelled(cancel)) {
                reading.cancelled = true;
                reading.reason = "cancelled";
                return reading;
            }
            const auto step = static_cast<off_t>(
                std::min<std::int64_t>(bytes - at, static_cast<std::int64_t>(buffer.size())));
            // A short count is a failure too: the rest of the buffer would hold bytes of an
            // earlier step and spoil the digest. The offset reported is the start of the failed
            // step, not the exact bad byte.
            off_t count = 0;
            if (burn_read_data(drive.drive(), at, buffer.data(), step, &count, 0) <= 0
                || count != step) {
                const std::string message = TakeBurnMessage();
                reading.reason = "cannot read the disc at byte " + std::to_string(at)
                    + (message.empty() ? "" : ": " + message);
                return reading;
            }
            sha.update(buffer.data(), static_cast<std::size_t>(step));
            at += step;
            // Kept up to date on each step, so a failed or cancelled reading still tells how far
            // it came.
            reading.bytes = at;
            if (live)
                live->bytesDone = at;
        }
        reading.digest = sha.finish();
        reading.ok = true;
        return reading;
    }

    // The data a disc records: its tracks' sectors, from the start of the first; all of a
    // pseudo-drive's file, which has no tracks.
    std::int64_t RecordedBytes(const HeldDrive& held)
    {
        // Seeking to the end gives the size of a block device as well, where stat would report 0.
        if (const Fd fd = OpenPseudoDrive(held); fd.valid())
            return ::lseek(fd.get(), 0, SEEK_END);
        burn_disc* disc = burn_drive_get_disc(held.drive());
        if (!disc)
            return -1;
        std::int64_t end = 0;
        int sessionCount = 0;
        burn_session** sessions = burn_disc_get_sessions(disc, &sessionCount);
        for (int s = 0; s < sessionCount; ++s) {
            int trackCount = 0;
            burn_track** tracks = burn_session_get_tracks(sessions[s], &trackCount);
            for (int t = 0; t < trackCount; ++t) {
                burn_toc_entry entry {};
                burn_track_get_entry(tracks[t], &entry);
                // start_lba and track_blocks are filled in only when bit 0 is set. The furthest
                // track end counts, not the sum of lengths: a track of 500 blocks starting at
                // block 1000 gives 1500 * 2048 = 3,072,000 bytes.
                if (entry.extensions_valid & 1)
                    end = std::max<std::int64_t>(end,
                        (static_cast<std::int64_t>(entry.start_lba) + entry.track_blocks)
                            * BlockBytes);
            }
        }
        burn_disc_free(disc);
        return end;
    }

} // namespace

BurnOutcome BurnDisc(const std::string& address, burn_source* source, std::int64_t size,
    BurnLive* live, const std::atomic<bool>* cancel)
{
    BurnOutcome outcome;
    SetPhase(live, BurnPhase::Checking, size);
    HeldDrive drive(address);
    if (!drive.valid()) {
        outcome.status = BurnStatus::Refused;
        outcome.reason = drive.error();
        return outcome;
    }
    const MediumCheck medium = CheckMedium(drive);
    if (medium.state != MediumState::Blank) {
        outcome.status = BurnStatus::Refused;
        outcome.reason = medium.reason;
        return outcome;
    }
    // Rounded up to whole blocks, since the disc is written in sectors: 5000 bytes need 3 blocks,
    // which take 6144 bytes of the free space.
    const std::int64_t blocks = (size + BlockBytes - 1) / BlockBytes;
    if (blocks * BlockBytes > medium.freeBytes) {
        outcome.status = BurnStatus::Refused;
        outcome.reason = "the disc is too small: it holds " + FormatSize(medium.freeBytes)
            + ", the volume needs " + FormatSize(blocks * BlockBytes);
        return outcome;
    }

    DigestSource* digest = nullptr;
    // This reference keeps digest alive until the function returns, whatever libburn does with its
    // own. Locals go in reverse order, so the track, session, disc and options are freed before
    // the source and the drive.
    const std::unique_ptr<burn_source, SourceFree> fed(NewDigestSource(source, digest));
    const std::unique_ptr<burn_write_opts, OptionsFree> options(burn_write_opts_new(drive.drive()));
    const std::unique_ptr<burn_disc, DiscFree> disc(burn_disc_create());
    const std::unique_ptr<burn_session, SessionFree> session(burn_session_create());
    const std::unique_ptr<burn_track, TrackFree> track(burn_track_create());
    burn_disc_add_session(disc.get(), session.get(), BURN_POS_END);
    // Mode 1 sectors carry 2048 data bytes, matching BlockBytes. The 1 makes libburn fill up a
    // partial last sector with zeros; they are added after the source, so they never enter the
    // digest.
    burn_track_define_data(track.get(), 0, 0, 1, BURN_MODE1);
    if (burn_track_set_source(track.get(), fed.get()) != BURN_SOURCE_OK) {
        outcome.reason = "cannot read what is to be written";
        return outcome;
    }
    // Has to follow the setting of the source: libburn hands the size on to it, and DigestSource
    // passes it to inner.
    burn_track_set_size(track.get(), static_cast<off_t>(size));
    burn_session_add_track(session.get(), track.get(), BURN_POS_END);
    burn_write_opts_set_perform_opc(options.get(), 0);
    burn_write_opts_set_underrun_proof(options.get(), 1);
    // No later session is to follow, so the disc is closed after this one.
    burn_write_opts_set_multi(options.get(), 0);
    std::array<char, BURN_REASONS_LEN> reasons {};
    // Lets libburn pick a write type that suits both the medium and the track layout; when there
    // is none, reasons says why.
    if (burn_write_opts_auto_write_type(options.get(), disc.get(), reasons.data(), 0)
        == BURN_WRITE_NONE) {
        outcome.status = BurnStatus::Refused;
        outcome.reason
            = "the disc in the drive cannot be written (" + std::string(reasons.data()) + ")";
        return outcome;
    }

    // A write once begun spoils a write-once disc, so a cancel that comes first keeps it blank.
    if (Cancelled(cancel)) {
        outcome.status = BurnStatus::Cancelled;
        // BurnOutcomeText compares the reason with this very constant to tell a disc that is still
        // blank from a spoiled one.
        outcome.reason = std::string(CancelledBeforeWriting);
        return outcome;
    }
    SetPhase(live, BurnPhase::Writing, size);
    TakeBurnMessage();
    // Only starts the write, which goes on in libburn's own thread; the loops below follow it
    // through the drive's status.
    burn_disc_write(options.get(), disc.get());
    while (burn_drive_get_status(drive.drive(), nullptr) == BURN_DRIVE_SPAWNING)
        std::this_thread::sleep_for(PollPause);
    bool cancelSent = false;
    burn_progress progress {};
    while (burn_drive_get_status(drive.drive(), &progress) != BURN_DRIVE_IDLE) {
        // Widened before multiplying, as a 32-bit product would overflow from 1,048,576 sectors (2
        // GiB). The cap hides the padding: 5000 bytes end at sector 3, or 6144 bytes, and are
        // shown as 5000.
        if (live)
            live->bytesDone
                = std::min<std::int64_t>(size, std::int64_t { progress.sector } * BlockBytes);
        // The cancel is sent once, and the loop still waits for the drive to become idle before
        // anything else touches it.
        if (!cancelSent && Cancelled(cancel)) {
            burn_drive_cancel(drive.drive());
            cancelSent = true;
        }
        std::this_thread::sleep_for(PollPause);
    }
    const bool wroteWell = burn_drive_wrote_well(drive.drive()) == 1;
    // The drive is idle a moment before the write's thread lets go of it, and the next write
    // would be refused until then (a cancel makes the moment longer).
    std::string message;
    // At most 200 pauses of 50 ms, about 10 seconds; after that the code goes on without the end
    // message. The last error text seen is kept for the outcome.
    for (int wait = 0; wait < 200; ++wait) {
        const BurnMessages said = TakeBurnMessages();
        if (!said.error.empty())
            message = said.error;
        if (said.writeEnded)
            break;
        std::this_thread::sleep_for(PollPause);
    }
    std::int64_t fedBytes = 0;
    {
        const std::lock_guard lock(digest->mutex);
        outcome.writtenDigest = HexOf(digest->sha.finish());
        fedBytes = digest->fed;
    }
    // Tested before the write's result, because a cancelled write usually also looks failed or
    // short. The digest is cleared since it does not describe a complete disc.
    if (cancelSent) {
        outcome.status = BurnStatus::Cancelled;
        outcome.reason = "cancelled";
        outcome.writtenDigest.clear();
        return outcome;
    }
    // Both must hold: the drive's own verdict, and that exactly size bytes were drawn from the
    // source.
    if (!wroteWell || fedBytes != size) {
        outcome.reason
            = message.empty() ? std::string("the drive did not write the disc") : message;
        outcome.writtenDigest.clear();
        return outcome;
    }
    if (live)
        live->bytesDone = size;

    // Held afresh, so that the drive reads the disc it has just closed, not what it knew before.
    if (!drive.regrab()) {
        outcome.reason = drive.error();
        return outcome;
    }
    // Reads size bytes rather than whole blocks, so the zeros after the data stay out of this
    // digest as they did out of the written one.
    const DiscReading reading = ReadHeld(drive, size, live, cancel);
    if (reading.cancelled) {
        outcome.status = BurnStatus::Cancelled;
        outcome.reason = "cancelled while reading the disc back";
        return outcome;
    }
    if (!reading.ok) {
        outcome.reason = reading.reason;
        return outcome;
    }
    if (HexOf(reading.digest) != outcome.writtenDigest) {
        outcome.status = BurnStatus::Mismatch;
        outcome.reason = "what was read back differs from what was written";
        return outcome;
    }
    // Reached only when both digests agree; the other outcomes return without this call.
    drive.eject();
    outcome.status = BurnStatus::Burned;
    SetPhase(live, BurnPhase::Done, size);
    return outcome;
}

BurnOutcome BurnImageFile(const std::string& address, const std::string& imagePath, BurnLive* live,
    const std::atomic<bool>* cancel)
{
    BurnOutcome outcome;
    // Holds for the early returns below, which come before any write; BurnDisc's outcome replaces
    // it as a whole.
    outcome.status = BurnStatus::Refused;
    std::string error;
    struct stat status = {};
    if (::stat(imagePath.c_str(), &status) != 0) {
        outcome.reason = "cannot read the image " + imagePath + ": " + std::strerror(errno);
        return outcome;
    }
    // The track's length is taken from st_size, which gives the content's length only for a
    // regular file.
    if (!S_ISREG(status.st_mode)) {
        outcome.reason = "cannot read the image " + imagePath + ": not a file";
        return outcome;
    }
    if (!StartBurnLibrary(error)) {
        outcome.reason = error;
        return outcome;
    }
    burn_source* source = burn_file_source_new(imagePath.c_str(), nullptr);
    if (!source) {
        outcome.reason = "cannot read the image " + imagePath;
        return outcome;
    }
    // Should the file shrink after stat, fewer bytes are fed than st_size and the burn is reported
    // as failed.
    outcome = BurnDisc(address, source, status.st_size, live, cancel);
    burn_source_free(source);
    return outcome;
}

DiscReading ReadDisc(
    const std::string& address, std::int64_t bytes, BurnLive* live, const std::atomic<bool>* cancel)
{
    DiscReading reading;
    HeldDrive drive(address);
    if (!drive.valid()) {
        reading.reason = drive.error();
        return reading;
    }
    // A negative count asks for everything recorded on the disc.
    if (bytes < 0)
        bytes = RecordedBytes(drive);
    // Covers an empty disc, the -1 of RecordedBytes and a caller's count of 0, as CheckDisc passes
    // for an empty image.
    if (bytes <= 0) {
        reading.reason = "the disc holds no recorded data";
        return reading;
    }
    return ReadHeld(drive, bytes, live, cancel);
}

DiscCheck CheckDisc(const std::string& address, const std::string& imagePath, BurnLive* live,
    const std::atomic<bool>* cancel)
{
    DiscCheck check;
    // Without an image this stays -1 and ReadDisc measures the disc itself. With one, the image's
    // length decides how much is read, so data on the disc beyond it is not compared.
    std::int64_t bytes = -1;
    Sha256Digest expected {};
    if (!imagePath.empty()) {
        const Fd file(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
        Sha256 sha;
        std::vector<char> buffer(1 << 20);
        ssize_t count = 0;
        bytes = 0;
        while (file.valid() && (count = ::read(file.get(), buffer.data(), buffer.size())) > 0) {
            sha.update(buffer.data(), static_cast<std::size_t>(count));
            bytes += count;
        }
        // A file that did not open skips the loop with count still 0, so the descriptor has to be
        // tested as well as the count.
        if (!file.valid() || count < 0) {
            check.status = DiscCheckStatus::ImageUnreadable;
            check.text = "cannot read the image " + imagePath + ": " + std::strerror(errno);
            return check;
        }
        expected = sha.finish();
    }
    const DiscReading disc = ReadDisc(address, bytes, live, cancel);
    // A cancelled reading lands here too, with its reason in the text; the status keeps its
    // initial value.
    if (!disc.ok) {
        check.text = address + ": unreadable: " + disc.reason;
    } else if (imagePath.empty()) {
        check.status = DiscCheckStatus::Read;
        check.text = address + ": read " + std::to_string(disc.bytes) + " bytes, SHA-256 "
            + HexOf(disc.digest);
    } else if (disc.digest != expected) {
        check.status = DiscCheckStatus::Differs;
        check.text = address + ": differs from " + imagePath;
    } else {
        check.status = DiscCheckStatus::Verified;
        check.text = address + ": Verified against " + imagePath;
    }
    return check;
}

std::string BurnOutcomeText(const BurnOutcome& outcome)
{
    switch (outcome.status) {
    case BurnStatus::Burned:
        return "Burned and read back: the disc holds what was written";
    case BurnStatus::Refused:
        return "Not burned: " + outcome.reason;
    case BurnStatus::Cancelled:
        return outcome.reason == CancelledBeforeWriting
            ? "Cancelled before writing: the disc is still blank"
            : "Cancelled: the disc cannot be used as it is";
    case BurnStatus::Mismatch:
        return "Failed: " + outcome.reason;
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    case BurnStatus::Failed:
        break;
    }
    return "Failed: " + outcome.reason;
}

std::string BurnProgressText(
    std::int64_t done, std::int64_t total, double elapsedSeconds, std::string_view separator)
{
    std::string text = FormatSize(done, separator) + " of " + FormatSize(total, separator);
    // Too early for a steady rate; the test also keeps both divisions below from dividing by zero.
    if (elapsedSeconds < 0.5 || done <= 0)
        return text;
    // The average since the start: 40,000,000 of 100,000,000 bytes after 10 seconds give 4,000,000
    // a second, and the remaining 60,000,000 take another 15 seconds. If done passes total, the
    // time left is held at 0.
    const double rate = static_cast<double>(done) / elapsedSeconds;
    text += ", " + FormatSize(static_cast<std::int64_t>(std::llround(rate)), separator) + "/s, "
        + MinutesText(static_cast<double>(std::max<std::int64_t>(0, total - done)) / rate)
        + " left";
    return text;
}

} // namespace splitmere
