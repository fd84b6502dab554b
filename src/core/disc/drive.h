// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// libburn's own types (its C++ form declares them in namespace burn), kept out of the header.
namespace burn {
struct burn_drive;
struct burn_drive_info;
}

namespace splitmere {

/// A drive libburn found, with what is in it.
struct DriveInfo
{
    std::string address; // "/dev/sr0"; a pseudo-drive is "stdio:PATH"
    std::string vendor;
    std::string product;
    std::string medium; // "blank DVD+R, 4.70 GB free", "no disc", ...
};

struct DriveScan
{
    std::vector<DriveInfo> drives;
    std::string error; // libburn could not start
};

/// Every optical drive of the machine, each with its medium. Slow (seconds per drive): keep it off
/// a window's thread.
DriveScan ScanDrives();

enum class MediumState { Blank, NotBlank, NoDisc, NotWritable };

/// What the medium in a held drive allows.
struct MediumCheck
{
    MediumState state = MediumState::NotWritable;
    std::int64_t freeBytes = 0;
    std::string profile; // "DVD+R", "stdio file", ...
    /// Why it cannot take a burn: empty when blank.
    std::string reason;
};

/// One drive held by this process (libburn started once per process on the first); released when
/// destroyed, the tray opened when eject() was asked for.
/// The file or device a drive address reads through the file system: PATH for "stdio:PATH",
/// the address itself otherwise.
std::string DrivePath(const std::string& address);

class HeldDrive
{
public:
    explicit HeldDrive(const std::string& address);
    ~HeldDrive();
    HeldDrive(const HeldDrive&) = delete;
    HeldDrive& operator=(const HeldDrive&) = delete;

    bool valid() const { return m_drive != nullptr; }
    /// Why the drive could not be held.
    const std::string& error() const { return m_error; }
    burn::burn_drive* drive() const { return m_drive; }
    const std::string& address() const { return m_address; }
    /// A stdio: file or device, written through the file system.
    bool pseudo() const;
    /// Lets go of the drive and holds it again, so that the medium is looked at afresh.
    bool regrab();
    void eject() { m_eject = true; }

private:
    void release(bool eject);

    std::string m_address;
    std::string m_error;
    burn::burn_drive_info* m_info = nullptr;
    burn::burn_drive* m_drive = nullptr;
    bool m_eject = false;
};

MediumCheck CheckMedium(const HeldDrive& drive);

/// What libburn has said since the last call.
struct BurnMessages
{
    /// The newest message of weight SORRY or more, for a failure's reason; empty when none.
    std::string error;
    /// A write's own thread has ended: the drive takes the next operation.
    bool writeEnded = false;
};
BurnMessages TakeBurnMessages();

/// TakeBurnMessages().error.
std::string TakeBurnMessage();

/// Starts libburn once for the process; false with the reason when it cannot start.
bool StartBurnLibrary(std::string& error);

} // namespace splitmere
