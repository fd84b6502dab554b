// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/drive.h"

#include "core/text/figuretext.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace splitmere {

using namespace burn;

namespace {

    // Finds, holds and examines drives through libburn. StartBurnLibrary comes before any other
    // libburn call, and both HeldDrive and ScanDrives go through it. A HeldDrive keeps one drive
    // grabbed for CheckMedium to judge, while ScanDrives grabs each drive only long enough to
    // describe its medium. They share libburn's message queue, which is emptied around operations
    // so that a failure is not explained by an older message.
    constexpr std::int64_t BlockBytes = 2048;

    // Media a drive overwrites in place: libburn calls them blank whatever they hold.
    bool Overwritable(int profile)
    {
        constexpr std::array profiles { 0x12, 0x13, 0x1a, 0x2a, 0x43, 0xffff };
        return std::find(profiles.begin(), profiles.end(), profile) != profiles.end();
    }

    // Whether the first 64 KiB, the system area and the volume descriptors of a disc image, hold
    // any byte but zero. What cannot be read counts as empty: a new file, or unrecorded media.
    bool HoldsData(burn_drive* drive)
    {
        std::array<char, 32 * BlockBytes> start {};
        off_t count = 0;
        // The result is not looked at, since count tells how much arrived: a read that gets
        // nothing leaves an empty range, in which no byte differs from zero.
        burn_read_data(drive, 0, start.data(), start.size(), &count, 1 << 1);
        TakeBurnMessage();
        count = std::clamp<off_t>(count, 0, start.size());
        return std::any_of(start.begin(), start.begin() + count, [](char c) { return c != 0; });
    }

} // namespace

bool StartBurnLibrary(std::string& error)
{
    static std::once_flag once;
    // Kept between calls: a failed start is not tried again, and each later call reports the same
    // error.
    static bool started = false;
    std::call_once(once, [] {
        started = burn_initialize() != 0;
        if (!started)
            return;
        // Messages are queued for the reasons we give, never printed over our own output.
        // Every weight is queued: the end of a write's thread is only a DEBUG message.
        char queue[] = "ALL";
        char print[] = "NEVER";
        char prefix[] = "libburn: ";
        burn_msgs_set_severities(queue, print, prefix);
        std::atexit(burn_finish);
    });
    if (!started)
        error = "cannot start libburn, the library that writes discs";
    return started;
}

// Empties the queue. A later error replaces an earlier one, so a SORRY followed by a FATAL leaves
// the FATAL's text.
BurnMessages TakeBurnMessages()
{
    BurnMessages messages;
    char minimum[] = "ALL";
    int code = 0;
    int osErrno = 0;
    std::array<char, BURN_MSGS_MESSAGE_LEN> text {};
    std::array<char, 80> severity {};
    constexpr std::array errors { std::string_view("SORRY"), std::string_view("FAILURE"),
        std::string_view("FATAL"), std::string_view("ABORT") };
    while (burn_msgs_obtain(minimum, &code, text.data(), &osErrno, severity.data()) == 1) {
        const std::string_view message = text.data();
        if (std::find(errors.begin(), errors.end(), std::string_view(severity.data()))
            != errors.end())
            messages.error = message;
        else if (message.starts_with("Write thread on drive") && message.ends_with(" ended"))
            messages.writeEnded = true;
    }
    return messages;
}

// Drops writeEnded along with the rest of the queue, so code waiting for a write's end must call
// TakeBurnMessages instead.
std::string TakeBurnMessage() { return TakeBurnMessages().error; }

// Failure does not throw: it leaves m_drive null, so valid() is false and error() has the reason.
HeldDrive::HeldDrive(const std::string& address)
    : m_address(address)
{
    if (!StartBurnLibrary(m_error))
        return;
    // Clears older messages, so that the one taken after a failed grab belongs to this attempt.
    TakeBurnMessage();
    std::string name = address;
    if (burn_drive_scan_and_grab(&m_info, name.data(), 1) <= 0 || !m_info) {
        const std::string message = TakeBurnMessage();
        m_error = "cannot use the drive " + address + (message.empty() ? "" : ": " + message);
        m_info = nullptr;
        return;
    }
    m_drive = m_info[0].drive;
}

HeldDrive::~HeldDrive() { release(m_eject); }

// The drive goes before the info array it came from, and pseudo() is asked while m_drive is still
// set. Nulling both makes a second call do nothing, as when the destructor runs after a failed
// regrab.
void HeldDrive::release(bool eject)
{
    if (m_drive)
        burn_drive_release(m_drive, eject && !pseudo() ? 1 : 0);
    if (m_info)
        burn_drive_info_free(m_info);
    m_drive = nullptr;
    m_info = nullptr;
}

std::string DrivePath(const std::string& address)
{
    // "stdio:/tmp/a.iso" gives "/tmp/a.iso"; "/dev/sr0" comes back unchanged.
    constexpr std::string_view prefix = "stdio:";
    return address.starts_with(prefix) ? address.substr(prefix.size()) : address;
}

bool HeldDrive::pseudo() const { return m_drive && burn_drive_get_drive_role(m_drive) != 1; }

// Pointers taken from drive() earlier are stale after this, whatever it returns; on failure
// valid() turns false. The tray stays shut here even if eject() was called, as that request waits
// for the destructor.
bool HeldDrive::regrab()
{
    release(false);
    std::string name = m_address;
    if (burn_drive_scan_and_grab(&m_info, name.data(), 1) <= 0 || !m_info) {
        m_info = nullptr;
        m_error = "cannot use the drive " + m_address + " again: " + TakeBurnMessage();
        return false;
    }
    m_drive = m_info[0].drive;
    return true;
}

// Needs a valid HeldDrive, as the drive goes straight to libburn. The state starts as NotWritable,
// so branches that set only a reason report that.
MediumCheck CheckMedium(const HeldDrive& held)
{
    MediumCheck check;
    burn_drive* drive = held.drive();
    int profile = 0;
    std::array<char, 80> profileName {};
    burn_disc_get_profile(drive, &profile, profileName.data());
    check.profile = profileName.data();
    const int role = burn_drive_get_drive_role(drive);
    switch (burn_disc_get_status(drive)) {
    case BURN_DISC_BLANK:
        if (role != 1 && role != 2) {
            check.reason = "the drive cannot read a disc back, so a burn could not be checked";
            return check;
        }
        // A blank status proves nothing for these media, so their first bytes decide. This comes
        // after the role test, which has turned away drives that cannot be read.
        if (Overwritable(profile) && HoldsData(drive)) {
            check.state = MediumState::NotBlank;
            check.reason = "the disc is not blank: it holds data";
            return check;
        }
        check.state = MediumState::Blank;
        check.freeBytes = burn_disc_available_space(drive, nullptr);
        return check;
    case BURN_DISC_EMPTY:
        check.state = MediumState::NoDisc;
        check.reason = "there is no disc in the drive";
        return check;
    case BURN_DISC_APPENDABLE:
    case BURN_DISC_FULL:
        check.state = MediumState::NotBlank;
        check.reason = "the disc is not blank";
        return check;
    default:
        check.reason = "the disc in the drive cannot be written"
            + (check.profile.empty() ? std::string() : " (" + check.profile + ")");
        return check;
    }
}

DriveScan ScanDrives()
{
    DriveScan scan;
    if (!StartBurnLibrary(scan.error))
        return scan;
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    // libburn asks to be called until it answers.
    while (burn_drive_scan(&infos, &count) == 0) { }
    for (unsigned int i = 0; i < count; ++i) {
        DriveInfo info;
        std::array<char, BURN_DRIVE_ADR_LEN> address {};
        // A drive without an address could not be opened later, so it is left out of the list.
        if (burn_drive_get_adr(&infos[i], address.data()) <= 0)
            continue;
        info.address = address.data();
        info.vendor = infos[i].vendor;
        info.product = infos[i].product;
        if (burn_drive_grab(infos[i].drive, 1) == 1) {
            int profile = 0;
            std::array<char, 80> profileName {};
            burn_disc_get_profile(infos[i].drive, &profile, profileName.data());
            const std::string name = profileName.data();
            // Goes by libburn's status alone; the closer look at overwritable media is left to
            // CheckMedium.
            switch (burn_disc_get_status(infos[i].drive)) {
            case BURN_DISC_EMPTY:
                info.medium = "no disc";
                break;
            case BURN_DISC_BLANK:
                info.medium = "blank " + name + ", "
                    + FormatSize(burn_disc_available_space(infos[i].drive, nullptr)) + " free";
                break;
            case BURN_DISC_APPENDABLE:
            case BURN_DISC_FULL:
                info.medium = "written " + name;
                break;
            default:
                info.medium = name.empty() ? "a disc that cannot be written" : name;
                break;
            }
            // Let go at once with the tray left shut, so that the drive can be grabbed again for a
            // burn.
            burn_drive_release(infos[i].drive, 0);
        } else {
            info.medium = "in use";
        }
        scan.drives.push_back(std::move(info));
    }
    // Messages from the scan, such as those of a drive in use, must not pass for the reason of a
    // later failure.
    TakeBurnMessage();
    // Freed only now because the loop reads names and drives out of this array; scan holds its own
    // copies.
    burn_drive_info_free(infos);
    return scan;
}

} // namespace splitmere
