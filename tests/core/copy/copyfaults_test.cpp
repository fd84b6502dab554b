// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copy.h"

#include "core/text/copytext.h"
#include "support/copyfixture.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

// Each case runs in a forked child: it changes mounts in a namespace of its own or gives up root.
namespace {

/// Writes the tree the case starts from: name below the source, content and mode.
struct SourceFile
{
    std::string name;
    std::string content;
    // The default lets any user read the file, which the case that gives up root relies on.
    mode_t mode = 0644;
};

/// A file the copy must leave as given below the destination; nullopt: it must not exist.
struct ResultFile
{
    std::string name;
    std::optional<std::string> content;
};

// Fills in the {src} and {out} marks, so that expected texts can be written before the temporary
// folder is known. The search goes on from the start of the inserted path, so neither path may
// contain its own mark.
std::string Expand(std::string text, const std::string& src, const std::string& out)
{
    for (const auto& [key, value] : { std::pair { "{src}", src }, std::pair { "{out}", out } })
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, std::strlen(key), value);
    return text;
}

} // namespace

// Each case makes its tree in the parent, then puts the fault in place, copies and checks the
// result within one child. The checks have to run there because a mount made in the child's
// namespace is not visible to the parent.
TEST(CopyFaults, AFaultFailsItsRowsOnlyAndLeavesNoPartialFile)
{
    struct Case
    {
        const char* name;
        std::vector<SourceFile> source;
        /// Folders made below the destination before the copy.
        std::vector<std::string> destinationFolders;
        /// Runs in the parent after the tree is made: what the child cannot do itself.
        std::function<void(const std::string& root, const std::string& out)> prepare;
        /// Runs in the child: puts the fault in place, or says "SKIP: why".
        std::function<std::string(const std::string& out)> fault;
        std::vector<CopyRow> rows;
        // 0 gives a single copier, for the case whose result depends on the order of the files.
        int threads;
        Results expected;
        std::vector<ResultFile> after;
    };
    // Twice the size of the 1 MiB tmpfs it is copied to, so it cannot fit however little else is
    // there.
    const std::string big(2 << 20, 'x');
    const std::vector<Case> cases = {
        {
            "a full disk fails the row without a truncated file",
            { { "large/first", "fits" }, { "large/too-big", big },
                { "large/zlast", "still copied" }, { "small/note", "fits" } },
            {},
            nullptr,
            [](const std::string& out) {
                // A text that is not empty, be it a fault or a reason to skip, ends the case
                // before anything is mounted or copied.
                std::string setup = PrivateMounts();
                if (!setup.empty())
                    return setup;
                // Mounted over the destination folder, so the limit of 1 MiB holds for the copy
                // alone and the source keeps its room.
                if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=1M") != 0)
                    return std::string("SKIP: cannot mount a small tmpfs: ") + std::strerror(errno);
                return std::string();
            },
            { { 1, "large/", GroupKind::Subtree, 1, 0 },
                { 2, "small/", GroupKind::Subtree, 2, 0 } },
            // One copier: with two, a later file can meet the disk still full of the big file's
            // temporary, and which files fail would depend on timing.
            0,
            { { 1, "Error:Could Not Copy directory {src}/large to {out}/Directory 1/large" },
                { 2, "Directory Copied {src}/small to {out}/Directory 2/small" } },
            { { "Directory 1/large/too-big", std::nullopt },
                { "Directory 1/large/zlast", "still copied" } },
        },
        {
            "a read-only destination fails every row",
            { { "a/file", "data" } },
            { "Directory 1" },
            nullptr,
            [](const std::string& out) {
                std::string setup = PrivateMounts();
                if (!setup.empty())
                    return setup;
                // Two calls are needed: Linux ignores the read-only flag while it makes a bind
                // mount and applies it only on the remount.
                if (::mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0
                    || ::mount(
                           nullptr, out.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr)
                        != 0)
                    return std::string("SKIP: cannot mount read-only: ") + std::strerror(errno);
                return std::string();
            },
            { { 1, "a/", GroupKind::Subtree, 1, 0 }, { 2, "a/", GroupKind::Subtree, 2, 0 } },
            CopyOptions {}.threads,
            { { 1, "Error:Could Not Copy directory {src}/a to {out}/Directory 1/a" },
                { 2, "Error:Could Not Copy directory {src}/a to {out}/Directory 2/a" } },
            {},
        },
        {
            "an unreadable file fails its row only",
            { { "a/readable", "open", 0644 }, { "a/secret", "closed", 0600 },
                { "b/other", "other", 0644 } },
            {},
            [](const std::string& root, const std::string& out) {
                ::chmod(root.c_str(), 0755);
                // The child gives up root before it copies, so the destination has to belong to
                // the user it becomes. The source files keep their owner, which is why the one
                // with mode 0600 cannot be read.
                ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
            },
            [](const std::string&) { return BecomeNobody(); },
            { { 1, "a/", GroupKind::Subtree, 1, 0 }, { 2, "b/", GroupKind::Subtree, 2, 0 } },
            CopyOptions {}.threads,
            { { 1, "Error:Could Not Copy directory {src}/a to {out}/Directory 1/a" },
                { 2, "Directory Copied {src}/b to {out}/Directory 2/b" } },
            { { "Directory 1/a/readable", "open" }, { "Directory 1/a/secret", std::nullopt } },
        },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        const std::string out = dir / "out";
        MakeDirs(out);
        // Made before the fault is in place. In the read-only case row 1 thus finds its numbered
        // folder standing while row 2 would have to make one, and both must fail.
        for (const std::string& folder : c.destinationFolders)
            MakeDirs(out + "/" + folder);
        for (const SourceFile& file : c.source) {
            const std::string path = src + "/" + file.name;
            // Everything before the last slash is the file's folder; the path always has a slash,
            // as it was put together with one.
            MakeDirs(path.substr(0, path.rfind('/')));
            WriteFile(path, file.content, file.mode);
        }
        // Has to come before the child starts, while the rights to change owners are still there.
        if (c.prepare)
            c.prepare(dir.path(), out);

        ExpectChild(RunInChild([&] {
            std::string setup = c.fault(out);
            if (!setup.empty())
                return setup;
            Results results = Copy(c.rows, src, out, { c.threads });
            std::string faults;
            // A row the copy never reported reads as an empty text here and so counts as a fault.
            for (const auto& [row, text] : c.expected)
                faults += Check(results[row] == Expand(text, src, out),
                    "row " + std::to_string(row) + ": " + results[row]);
            for (const ResultFile& file : c.after) {
                const std::string path = out + "/" + file.name;
                // A file with content must match it exactly, which also catches a truncated copy;
                // one without must be absent, even if its row was reported as failed.
                faults += file.content
                    ? Check(ReadFile(path) == *file.content, file.name + " not copied")
                    : Check(!Exists(path), file.name + " left in place");
            }
            // Looked for in every case, because a failed row has to clear away its temporary file
            // just as a finished one does.
            return faults + Check(Leftovers(out).empty(), "temporary file left");
        }));
    }
}

// A mode, time or owner that cannot be set must not cost the data: the row still counts as copied
// and carries the system's reason in a warning.
TEST(CopyFaults, MetadataTheTargetRefusesKeepsTheDataWithAWarning)
{
    struct Case
    {
        const char* name;
        std::vector<RefusedCall> refused; // none: a FAT image through FUSE
        // Only looked for within the warning, so the wording around it may change.
        std::string reason;
    };
    // Modes and owners can each be set through two system calls, so both are refused and the copy
    // meets the error whichever it uses. For times one entry is enough, as futimens on Linux ends
    // in utimensat too.
    const Case cases[] = {
        { "modes, ENOSYS", { { __NR_fchmod, ENOSYS }, { __NR_fchmodat, ENOSYS } },
            std::strerror(ENOSYS) },
        { "times, EOPNOTSUPP", { { __NR_utimensat, EOPNOTSUPP } }, std::strerror(EOPNOTSUPP) },
        { "owners, EPERM", { { __NR_fchown, EPERM }, { __NR_fchownat, EPERM } },
            std::strerror(EPERM) },
        { "FAT through FUSE", {}, std::strerror(ENOSYS) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        const std::string out = dir / "out";
        // A file, a sub-folder and a file within it can each meet the refusal, and the row must
        // still give a single warning, not one for each of them.
        MakeDirs(src + "/a/sub");
        WriteFile(src + "/a/file", "data", 0640);
        WriteFile(src + "/a/sub/more", "more", 0600);
        // Owned by another user, so that the owner is set too.
        ::chown((src + "/a/file").c_str(), 1234, 1234);
        MakeDirs(out);

        ExpectChild(RunInChild([&] {
            // An empty list of calls selects the real file system, which needs the private
            // namespace first; the other cases only have calls refused and mount nothing.
            std::string setup = c.refused.empty() ? PrivateMounts() : RefuseCalls(c.refused);
            if (setup.empty() && c.refused.empty())
                setup = MountFatImage(dir.path(), out);
            if (!setup.empty())
                return setup;
            std::map<int, std::vector<std::string>> warnings;
            Results results;
            CopyGroups({ { 1, "a/", GroupKind::Subtree, 1, 0 } }, src, out, CopyOptions {},
                [&](int row, const CopyOutcome& outcome) {
                    // The result text and the warnings are kept apart, because the text must read
                    // like that of a plain success.
                    results[row] = ResultText(outcome);
                    warnings[row] = outcome.warnings;
                });
            // The number of warnings is tested before the first one is read, so a row without
            // warnings gives a fault and not a read past the end.
            std::string faults
                = Check(results[1] == "Directory Copied " + src + "/a to " + out + "/Directory 1/a",
                      "row 1: " + results[1])
                + Check(ReadFile(out + "/Directory 1/a/file") == "data", "file lost")
                + Check(ReadFile(out + "/Directory 1/a/sub/more") == "more", "sub-folder lost")
                + Check(
                    warnings[1].size() == 1 && warnings[1][0].find(c.reason) != std::string::npos,
                    "not one warning with the reason")
                + Check(Leftovers(out).empty(), "temporary file left");
            // Only after the checks, which still read the copied files through this mount.
            if (c.refused.empty())
                UnmountFuse(out);
            return faults;
        }));
    }
}

// A bind mount shows a source folder under a path outside the source, so comparing the two paths
// as text would not find the overlap.
TEST(CopyFaults, ADestinationInsideTheSourceIsRefusedBeforeAnythingIsMade)
{
    struct Case
    {
        const char* name;
        bool bindTheSource; // else a folder inside it
    };
    const Case cases[] = {
        { "a bind mount of a folder inside the source", false },
        { "a bind mount of the source itself", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        const std::string out = dir / "out";
        MakeDirs(src + "/a");
        MakeDirs(src + "/b");
        MakeDirs(out);
        WriteFile(src + "/a/file", "a");
        WriteFile(src + "/b/file", "b");
        // Taken before the mount and compared after the copy: a numbered folder made in the
        // destination would turn up inside the source and change the description.
        const std::string before = DescribeTree(src);

        ExpectChild(RunInChild([&] {
            std::string setup = PrivateMounts();
            if (!setup.empty())
                return setup;
            // The first case binds src/b, itself one of the folders to be copied; the second binds
            // the whole source.
            const std::string bound = c.bindTheSource ? src : src + "/b";
            if (::mount(bound.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("SKIP: cannot bind mount: ") + std::strerror(errno);
            std::map<int, CopyOutcome> outcomes;
            CopyGroups(
                { { 1, "a/", GroupKind::Subtree, 1, 1 }, { 2, "b/", GroupKind::Subtree, 1, 1 } },
                src, out, CopyOptions {},
                [&](int row, const CopyOutcome& outcome) { outcomes[row] = outcome; });
            return Check(!outcomes[1].copied() && !outcomes[2].copied(), "a row was copied")
                + Check(outcomes[1].reason == "the destination lies inside the source",
                    "reason: " + outcomes[1].reason)
                + Check(DescribeTree(src) == before, "the source changed");
        }));
    }
}

// Runs on a FAT image, where readme.txt and README.TXT are the same name. The source has to lie on
// a file system that keeps them apart, or the pairs could not be made.
TEST(CopyFaults, NamesThatDifferOnlyInCaseNeverOverwriteEachOther)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> files; // below the source
        std::vector<CopyRow> rows;
        std::map<int, std::string> reasons; // of the rows that fail
        std::map<std::string, std::string> kept; // below the destination: content
    };
    // For two names that meet within one group. The other reason is for a group that finds a
    // folder already made by an earlier row.
    const std::string inFolder
        = "its name differs only in letter case from another, which the destination cannot tell "
          "apart";
    const std::string onFolder = "a folder whose name differs only in letter case stands there";
    // A clash fails its row, but the other files of that group are still copied, as g/other shows.
    // Between two groups the order of the rows decides: photos/ comes first and is copied, then
    // Photos/ finds it standing and is refused, so photos/a keeps its content.
    const Case cases[] = {
        { "two files of one folder", { "g/readme.txt", "g/README.TXT", "g/other" },
            { { 1, "g/", GroupKind::Subtree, 1, 0 } }, { { 1, inFolder } },
            { { "Directory 1/g/other", "g/other" } } },
        { "two folders of one group", { "g/photos/a", "g/Photos/b", "g/other" },
            { { 1, "g/", GroupKind::Subtree, 1, 0 } }, { { 1, inFolder } },
            { { "Directory 1/g/other", "g/other" } } },
        { "two groups in one numbered folder", { "photos/a", "Photos/a" },
            { { 1, "photos/", GroupKind::Subtree, 1, 0 },
                { 2, "Photos/", GroupKind::Subtree, 1, 0 } },
            { { 2, onFolder } }, { { "Directory 1/photos/a", "photos/a" } } },
        { "two files of the source folder itself", { "a.txt", "A.TXT", "g/x" },
            { { 1, "", GroupKind::RootFiles, 1, 0 } }, { { 1, inFolder } }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        const std::string out = dir / "out";
        for (const auto& file : c.files) {
            // A name without a slash lies in the source folder itself, so nothing is added:
            // "a.txt" gives an empty folder part, "g/photos/a" gives "g/photos".
            MakeDirs(src + "/"
                + file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/')));
            // Each file holds its own name, so an overwritten one shows which file took its place:
            // photos/a would read "Photos/a".
            WriteFile(src + "/" + file, file);
        }
        ExpectChild(RunInChild([&] {
            std::string setup = PrivateMounts();
            // The image is mounted only once the namespace is private, so that the mount stays
            // within the child.
            if (setup.empty())
                setup = MountFatImage(dir.path(), out);
            if (!setup.empty())
                return setup;
            std::map<int, CopyOutcome> outcomes;
            CopyGroups(c.rows, src, out, CopyOptions {},
                [&](int row, const CopyOutcome& outcome) { outcomes[row] = outcome; });
            std::string faults;
            // Goes through the rows and not the reasons, so a row without an expected reason is
            // checked too and must have been copied.
            for (const CopyRow& row : c.rows) {
                auto reason = c.reasons.find(row.row);
                faults
                    += Check(reason == c.reasons.end() ? outcomes[row.row].copied()
                                                       : outcomes[row.row].reason == reason->second,
                        "row " + std::to_string(row.row) + ": " + outcomes[row.row].reason);
            }
            for (const auto& [path, content] : c.kept)
                faults
                    += Check(ReadFile(out + "/" + path) == content, path + " overwritten or lost");
            // Faults are collected without returning early, so once the image is mounted this line
            // is reached whether the checks pass or not.
            UnmountFuse(out);
            return faults;
        }));
    }
}
