// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/volume/sha256.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// libburn's track source (its C++ form declares it in namespace burn), kept out of the header.
namespace burn {
struct burn_source;
}

namespace splitmere {

enum class BurnPhase { Checking, Writing, ReadingBack, Done };

/// What a burn or a reading has done so far, read by another thread.
struct BurnLive
{
    std::atomic<BurnPhase> phase { BurnPhase::Checking };
    /// Written while writing, read while reading back.
    std::atomic<std::int64_t> bytesDone { 0 };
    std::atomic<std::int64_t> totalBytes { 0 };
    /// The volume in hand when several are burned; 0 otherwise.
    std::atomic<int> volume { 0 };
};

enum class BurnStatus { Burned, Refused, Cancelled, Failed, Mismatch };

/// The reason of a burn cancelled before its first byte: the disc is untouched.
inline constexpr std::string_view CancelledBeforeWriting = "cancelled before writing";

struct BurnOutcome
{
    BurnStatus status = BurnStatus::Failed;
    /// Why it was refused or failed; empty when burned.
    std::string reason;
    /// Of the bytes fed to the drive.
    std::string writtenDigest;

    bool burned() const { return status == BurnStatus::Burned; }
};

/// Writes size bytes of source to the blank disc in the drive at address, reads them back from the
/// medium and compares their SHA-256 with that of the bytes fed to the drive, then ejects the
/// disc. Refused before a byte is written when the disc is not blank, too small or not writable.
/// Takes a reference of its own to source. cancel may be null.
BurnOutcome BurnDisc(const std::string& address, burn::burn_source* source, std::int64_t size,
    BurnLive* live, const std::atomic<bool>* cancel);

/// BurnDisc of an image file as it is.
BurnOutcome BurnImageFile(const std::string& address, const std::string& imagePath, BurnLive* live,
    const std::atomic<bool>* cancel);

/// The reading of a disc: its bytes' count and SHA-256.
struct DiscReading
{
    bool ok = false;
    bool cancelled = false;
    std::string reason;
    std::int64_t bytes = 0;
    Sha256Digest digest {};
};

/// Reads the first bytes bytes of the disc in the drive at address from the medium, or its
/// recorded data when bytes is negative.
DiscReading ReadDisc(const std::string& address, std::int64_t bytes, BurnLive* live,
    const std::atomic<bool>* cancel);

enum class DiscCheckStatus { Verified, Differs, Read, Unreadable, ImageUnreadable };

struct DiscCheck
{
    DiscCheckStatus status = DiscCheckStatus::Unreadable;
    /// "ADDRESS: Verified against IMAGE", "ADDRESS: differs from IMAGE", "ADDRESS: read N bytes,
    /// SHA-256 HEX" (without an image), "ADDRESS: unreadable: REASON" or, for an image that cannot
    /// be read, "cannot read the image IMAGE: REASON".
    std::string text;
};

/// Reads the disc in the drive at address from the medium and, given an image (imagePath not
/// empty), compares the disc's first bytes with all of the image's.
DiscCheck CheckDisc(const std::string& address, const std::string& imagePath, BurnLive* live,
    const std::atomic<bool>* cancel);

/// "Burned", "Refused: ...", "Cancelled: nothing on the disc can be used", "Failed: ..." and
/// "Failed: what was read back differs ...", as both front ends show an outcome.
std::string BurnOutcomeText(const BurnOutcome& outcome);

/// "120 MB of 700 MB, 8.50 MB/s, 1:05 left": the rate and the time left once there is one.
std::string BurnProgressText(
    std::int64_t done, std::int64_t total, double elapsedSeconds, std::string_view separator);

} // namespace splitmere
