// SPDX-License-Identifier: GPL-3.0-or-later
// A numbered folder opened beneath its destination: a link standing for it, or a link or a mount
// on the way to a removal inside it, is refused and what lies behind it stays as it is.
#include "core/fs/volumedir.h"

#include "support/copyfixture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

/// What a case puts in the volume's way, leading to a folder outside it.
enum class Stand { Nothing, Link, Mount };

} // namespace

TEST(VolumeDir, RefusesLinksAndMountsStandingInItsWay)
{
    struct Case
    {
        const char* name;
        /// At `at` below "Directory 1"; "": the folder itself.
        Stand stand;
        std::string at;
        /// Opened and removed below "Directory 1"; empty: only the opening is tried.
        std::string removed;
        /// Opening the folder fails with this; 0: it opens.
        int openError;
        bool removeOk;
        std::string removeReason;
    };
    const Case cases[] = {
        { "a link standing for the folder", Stand::Link, "", "", ENOTDIR, false, "" },
        // A medium mounted as the folder is the volume: its own mount is the boundary.
        { "a mount as the folder itself", Stand::Mount, "", "", 0, false, "" },
        // The link goes, as a link; nothing behind it.
        { "a link on the way to a removal", Stand::Link, "sub", "sub/kept", 0, true, "" },
        { "a mount on the way to a removal", Stand::Mount, "sub", "sub/kept", 0, false,
            std::string(MountedHereReason) },
        { "a file of its own", Stand::Nothing, "", "kept", 0, true, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string dest = dir / "dst", volume = dest + "/Directory 1";
        const std::string outside = dir / "outside";
        const std::string target = c.at.empty() ? volume : volume + "/" + c.at;
        MakeDirs(outside);
        WriteFile(outside + "/kept", "not the volume's");
        MakeDirs(c.stand != Stand::Link ? target : c.at.empty() ? dest : volume);
        if (c.stand == Stand::Nothing)
            WriteFile(volume + "/kept", "the volume's");
        ExpectChild(RunInChild([&]() -> std::string {
            if (c.stand == Stand::Mount) {
                if (std::string skip = PrivateMounts(); !skip.empty())
                    return skip;
                if (::mount(outside.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                    return std::string("SKIP: cannot bind-mount a folder: ") + std::strerror(errno);
            } else if (c.stand == Stand::Link && ::symlink(outside.c_str(), target.c_str()) != 0) {
                return std::string("cannot make the link: ") + std::strerror(errno);
            }
            const Fd destination(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const VolumeDir opened = VolumeDir::Open(destination.get(), 1);
            const int error = opened.valid() ? 0 : errno;
            std::string faults
                = Check(error == c.openError, "opening gave " + std::string(std::strerror(error)));
            if (opened.valid() && !c.removed.empty()) {
                faults += Check(
                    opened.open(c.removed, O_RDONLY).valid() == (c.stand == Stand::Nothing),
                    "opening " + c.removed + " went otherwise");
                const RemoveOutcome removed = opened.remove(c.removed);
                faults += Check(removed.ok == c.removeOk && removed.reason == c.removeReason,
                    "removal: " + removed.reason);
            }
            faults += Check(ReadFile(outside + "/kept") == "not the volume's",
                "the outside folder was changed");
            if (c.stand == Stand::Nothing)
                faults += Check(!Exists(volume + "/kept"), "the volume's own file stayed");
            if (c.stand == Stand::Mount)
                ::umount2(target.c_str(), MNT_DETACH);
            return faults;
        }));
    }
}
