// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/splitlarge.h"

#include "core/fs/exclusion.h"
#include "core/fs/fd.h"
#include "core/fs/folderentries.h"
#include "core/fs/treewalk.h"
#include "core/survey/directorylisting.h"
#include "core/volume/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unordered_map>

namespace splitmere {

namespace {

    // Cuts a folder tree that is too big for one volume into pieces that each fit a given room,
    // marking single files that cannot fit. SplitLargeGroup opens the folder and drives a
    // Splitter: read walks the disk once and builds a tree of Folder nodes, sumUp folds the
    // children's totals into their parents, and place goes down that tree and emits pieces. The
    // order matters, since place relies on subtree totals that are complete only after read. Both
    // steps write into one shared SplitResult, read its unreadable folders and place its pieces.
    // The label functions near the end turn a finished piece into text.
    struct Folder
    {
        std::string path; // relative, ending in '/'
        std::vector<FolderEntry> files; // in FileNameLess order
        std::vector<Folder> children; // in listing order
        // While the walk runs, these totals cover only the folder's own files and entries; sumUp
        // widens them to the whole subtree.
        std::int64_t subtreeBytes = 0; // on the medium, without the folders above
        std::int64_t subtreeManifest = 0; // manifest lines of every file in the subtree
        std::uint64_t largestFile = 0; // in the whole subtree
    };

    // Adds two sizes but stops at the largest 64-bit value, so a huge total still compares as too
    // big instead of wrapping to a negative number that would seem to fit. b must not be negative,
    // or the subtraction in the test would itself overflow.
    std::int64_t AddClamped(std::int64_t a, std::int64_t b)
    {
        return a > std::numeric_limits<std::int64_t>::max() - b
            ? std::numeric_limits<std::int64_t>::max()
            : a + b;
    }

    // Puts a comma wherever the number of digits still to come is a multiple of three: for 2400
    // that is before the 4, giving 2,400. The check on i keeps 812 from starting with a comma.
    std::string GroupedDigits(std::uint64_t n)
    {
        const std::string digits = std::to_string(n);
        std::string grouped;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0)
                grouped += ',';
            grouped += digits[i];
        }
        return grouped;
    }

    // Holds the limits for one split and the result being filled. The medium, the exclusion and
    // the result are kept by reference, so they must outlive the splitter. Call read once on a
    // tree before place.
    class Splitter
    {
    public:
        Splitter(std::int64_t room, const MediumModel& medium, std::int64_t maxDepth, bool manifest,
            bool oneFileSystem, const Exclusion& exclusion, SplitResult& result)
            : m_room(room)
            , m_medium(medium)
            , m_maxFile(MaxFileBytes(medium.fileSystem))
            , m_maxDepth(maxDepth)
            , m_manifest(manifest)
            , m_oneFileSystem(oneFileSystem)
            , m_exclusion(exclusion)
            , m_result(result)
        {
        }

        /// Reads the tree below fd into top, whose folder lies at level: no folder past maxDepth is
        /// counted, as the survey does not walk it either.
        void read(int fd, Folder& top, std::int64_t level)
        {
            // The walk lists each folder whole before it enters any: its files and sub-folders are
            // gathered here, and the folder is summed up once listed.
            std::unordered_map<std::string, Folder*> byPrefix { { std::string(), &top } };
            // The folder whose entries are arriving now. It is null between two folders, and the
            // next entry or the listed callback looks it up again by its prefix.
            Folder* folder = &top;
            FolderFootprint footprint;
            std::int64_t plain = 0;
            WalkOptions options;
            // Clamped at zero because the group itself may already lie deeper than maxDepth.
            options.maxLevels = std::max<std::int64_t>(0, m_maxDepth - level);
            options.mounts = Mounts::Cross;
            options.leaveOtherMounts = m_oneFileSystem;
            options.tooDeepIsFault = false;
            // The '/' is added to both names so that sub-folders are compared in the form that the
            // paths in children have, which end in '/' too.
            options.order = [](const std::string& a, const std::string& b) {
                return ListingPathLess(a + '/', b + '/');
            };
            options.listed = [&](const std::string& prefix) {
                // Looked up here as well, because an empty folder delivers no entry that could
                // have set the pointer.
                folder = byPrefix.at(prefix);
                std::sort(folder->files.begin(), folder->files.end(),
                    [](const FolderEntry& a, const FolderEntry& b) {
                        return FileNameLess(a.name, b.name);
                    });
                // Must happen before the addresses of the children are taken below: sorting moves
                // the elements, and a pointer taken earlier would then lead to another folder.
                std::sort(folder->children.begin(), folder->children.end(),
                    [](const Folder& a, const Folder& b) {
                        return ListingPathLess(a.path, b.path);
                    });
                // Covers the folder's own files and the entries for its sub-folders, but not what
                // those sub-folders hold; each of them gets its own sum when it is listed.
                folder->subtreeBytes = FolderBytesOnMedium(m_medium, footprint, plain);
                folder->subtreeManifest = manifestBytes(*folder, 0, folder->files.size());
                // The keys are relative to the group, as the walk's prefixes are: with the group
                // "Photos/", the child "Photos/2019/" is stored as "2019/". The addresses stay
                // valid because a folder gains no children once it has been listed.
                for (Folder& child : folder->children)
                    byPrefix.emplace(child.path.substr(top.path.size()), &child);
                // The footprint and byte count are shared by all folders of the walk, so they
                // start afresh for the next one.
                footprint = FolderFootprint();
                plain = 0;
                folder = nullptr;
            };
            const std::vector<WalkFault> faults = WalkBeneath(fd, options, [&](const WalkEntry& e) {
                if (!folder)
                    folder = byPrefix.at(e.prefix);
                FolderEntry entry;
                // The callback's return value tells the walk whether to enter the entry, so false
                // is right both for entries left out and for plain files.
                if (!TakeFolderEntry(e.dir, e.name, e.type, entry))
                    return false;
                if (!m_exclusion.empty()
                    && m_exclusion.leftOut(top.path + e.prefix, entry.name, entry.folder))
                    return false;
                if (entry.folder) {
                    // Each '/' in the prefix is one folder below the group. With level 3 and
                    // maxDepth 4, a sub-folder directly in the group passes (3 + 0), while one
                    // inside it is dropped (3 + 1).
                    const auto depth = static_cast<std::int64_t>(
                        std::count(e.prefix.begin(), e.prefix.end(), '/'));
                    if (level + depth >= m_maxDepth)
                        return false;
                    // A sub-folder's entry takes room in its parent's listing on the medium, so it
                    // counts towards the parent's footprint.
                    AddSubfolder(footprint, entry.name);
                    folder->children.emplace_back().path = folder->path + entry.name + '/';
                    return true;
                }
                AddFile(footprint, entry.name, entry.size);
                plain = AddClamped(plain, static_cast<std::int64_t>(entry.size));
                folder->largestFile = std::max(folder->largestFile, entry.size);
                // Comes last, since moving the entry away leaves its name and size unfit for the
                // sums above.
                folder->files.push_back(std::move(entry));
                return false;
            });
            // The walk reports paths relative to the group; the result wants them relative to the
            // source folder.
            for (const WalkFault& fault : faults)
                m_result.unreadable.push_back({ top.path + fault.path, fault.reason });
            // Waits for the end of the walk, when every child has its own sum. A second call would
            // add the children twice.
            sumUp(top);
        }

        /// Adds each folder's sub-folders into its totals, deepest first.
        static void sumUp(Folder& folder)
        {
            for (Folder& child : folder.children) {
                // The child must be complete before it is added, or its own sub-folders would be
                // missing from this folder's totals.
                sumUp(child);
                folder.subtreeBytes = AddClamped(folder.subtreeBytes, child.subtreeBytes);
                folder.subtreeManifest = AddClamped(folder.subtreeManifest, child.subtreeManifest);
                folder.largestFile = std::max(folder.largestFile, child.largestFile);
            }
        }

        // Emits the folder as one Subtree piece if everything in it fits; otherwise its own files
        // come first and each child is tried in the same way. Pieces therefore appear in listing
        // order, and no folder below a Subtree piece is visited.
        void place(const Folder& folder)
        {
            // Every piece is copied under its full relative path, so each one pays again for the
            // folders above it.
            const std::int64_t above = GroupPathBytes(m_medium, folder.path);
            const std::int64_t bytes = AddClamped(folder.subtreeBytes, above);
            // The total alone is not enough: one file above the file system's limit rules out the
            // subtree even when there is plenty of room.
            if (AddClamped(bytes, folder.subtreeManifest) <= m_room
                && fileFits(folder.largestFile)) {
                GroupPiece piece;
                piece.path = folder.path;
                piece.kind = GroupKind::Subtree;
                piece.folderFiles = static_cast<std::uint32_t>(folder.files.size());
                piece.bytes = bytes;
                piece.manifestBytes = folder.subtreeManifest;
                m_result.pieces.push_back(std::move(piece));
                return;
            }
            placeFiles(folder, above);
            for (const Folder& child : folder.children)
                place(child);
        }

    private:
        // A negative limit means that the file system sets none. It is tested first because the
        // cast would turn it into a huge positive number.
        bool fileFits(std::uint64_t size) const
        {
            return m_maxFile < 0 || size <= static_cast<std::uint64_t>(m_maxFile);
        }

        // Size of the files first up to but not including end, placed in a folder of their own
        // with the folders above added. Sub-folder entries are left out, as such a piece holds
        // only files.
        std::int64_t filesBytes(
            const Folder& folder, std::size_t first, std::size_t end, std::int64_t above) const
        {
            FolderFootprint footprint;
            std::int64_t plain = 0;
            for (std::size_t i = first; i < end; ++i) {
                AddFile(footprint, folder.files[i].name, folder.files[i].size);
                plain = AddClamped(plain, static_cast<std::int64_t>(folder.files[i].size));
            }
            return AddClamped(FolderBytesOnMedium(m_medium, footprint, plain), above);
        }

        // The manifest lines of the folder's files first..end (0 without manifests).
        std::int64_t manifestBytes(const Folder& folder, std::size_t first, std::size_t end) const
        {
            if (!m_manifest)
                return 0;
            ManifestFolderTally tally;
            for (std::size_t i = first; i < end; ++i)
                tally.addFile(folder.files[i].name);
            return ManifestBytesOf(folder.path, tally);
        }

        // Describes the files first up to but not including end as a FileRun. The range must not
        // be empty, since the names at both of its ends are read.
        GroupPiece run(const Folder& folder, std::size_t first, std::size_t end, std::int64_t bytes)
        {
            GroupPiece piece;
            piece.path = folder.path;
            piece.kind = GroupKind::FileRun;
            // Indexes turn into 1-based inclusive numbers: first 0 and end 812 become files 1 to
            // 812, so end needs no adjustment.
            piece.firstFile = static_cast<std::uint32_t>(first + 1);
            piece.lastFile = static_cast<std::uint32_t>(end);
            piece.folderFiles = static_cast<std::uint32_t>(folder.files.size());
            piece.firstName = folder.files[first].name;
            piece.lastName = folder.files[end - 1].name;
            piece.bytes = bytes;
            piece.manifestBytes = manifestBytes(folder, first, end);
            return piece;
        }

        // Emits the folder's files as one OwnFiles piece if they fit together, else as consecutive
        // runs. With room 10, no overhead and sizes 4, 5, 3, 12, 2, the runs are files 1-2, file
        // 3, file 4 marked tooLarge, and file 5.
        void placeFiles(const Folder& folder, std::int64_t above)
        {
            const std::size_t n = folder.files.size();
            if (n == 0)
                return;
            const bool allFit = std::all_of(folder.files.begin(), folder.files.end(),
                [&](const FolderEntry& f) { return fileFits(f.size); });
            const std::int64_t all = filesBytes(folder, 0, n, above);
            if (allFit && AddClamped(all, manifestBytes(folder, 0, n)) <= m_room) {
                GroupPiece piece = run(folder, 0, n, all);
                // A run over all files differs from OwnFiles only in its kind, which decides how
                // the piece is labelled.
                piece.kind = GroupKind::OwnFiles;
                m_result.pieces.push_back(std::move(piece));
                return;
            }
            // Runs grow one file at a time; a footprint answers in constant time, so cutting a
            // folder of n files stays linear.
            std::size_t first = 0;
            while (first < n) {
                const FolderEntry& lead = folder.files[first];
                const std::int64_t alone = filesBytes(folder, first, first + 1, above);
                // Handles a file that fits nowhere before a run is started. Past this point the
                // lead file is known to fit, so the loop below takes at least one file; that keeps
                // the run from being empty and lets first advance.
                if (AddClamped(alone, manifestBytes(folder, first, first + 1)) > m_room
                    || !fileFits(lead.size)) {
                    GroupPiece piece = run(folder, first, first + 1, alone);
                    piece.tooLarge = true;
                    piece.reason = FileLimitReason(m_medium.fileSystem, lead.size);
                    // An empty reason means that the file system could hold the file, so the room
                    // is what it exceeds.
                    if (piece.reason.empty())
                        piece.reason = "larger than the split size on its own";
                    m_result.pieces.push_back(std::move(piece));
                    ++first;
                    continue;
                }
                FolderFootprint footprint;
                ManifestFolderTally tally;
                std::int64_t plain = 0;
                std::int64_t bytes = 0;
                std::size_t end = first;
                while (end < n) {
                    const FolderEntry& next = folder.files[end];
                    if (!fileFits(next.size))
                        break;
                    // The next file is tried on copies, so one that does not fit leaves the totals
                    // of the run as they were.
                    FolderFootprint grown = footprint;
                    AddFile(grown, next.name, next.size);
                    const std::int64_t grownPlain
                        = AddClamped(plain, static_cast<std::int64_t>(next.size));
                    const std::int64_t grownBytes
                        = AddClamped(FolderBytesOnMedium(m_medium, grown, grownPlain), above);
                    ManifestFolderTally grownTally = tally;
                    if (m_manifest)
                        grownTally.addFile(next.name);
                    const std::int64_t grownManifest
                        = m_manifest ? ManifestBytesOf(folder.path, grownTally) : 0;
                    if (AddClamped(grownBytes, grownManifest) > m_room)
                        break;
                    footprint = grown;
                    tally = grownTally;
                    plain = grownPlain;
                    bytes = grownBytes;
                    ++end;
                }
                m_result.pieces.push_back(run(folder, first, end, bytes));
                // The file that ended the run is looked at again as the lead of the next, where it
                // either starts a run or is marked too large.
                first = end;
            }
        }

        std::int64_t m_room;
        const MediumModel& m_medium;
        std::int64_t m_maxFile;
        std::int64_t m_maxDepth;
        bool m_manifest;
        bool m_oneFileSystem;
        const Exclusion& m_exclusion;
        SplitResult& m_result;
    };

} // namespace

// The file numbers in a piece count in this order, so code that turns firstFile and lastFile back
// into files has to sort the same way.
bool FileNameLess(std::string_view a, std::string_view b) { return ListingPathLess(a, b); }

std::string PieceLabel(const GroupPiece& piece)
{
    switch (piece.kind) {
    case GroupKind::RootFiles:
    case GroupKind::Subtree:
        return piece.path;
    case GroupKind::OwnFiles:
        return piece.path + " (files only)";
    case GroupKind::FileRun:
        // A run of one file gets the singular form, such as "Photos/ (file 5 of 2,400)".
        if (piece.firstFile == piece.lastFile)
            return piece.path + " (file " + GroupedDigits(piece.firstFile) + " of "
                + GroupedDigits(piece.folderFiles) + ")";
        return piece.path + " (files " + GroupedDigits(piece.firstFile) + "\u2013"
            + GroupedDigits(piece.lastFile) + " of " + GroupedDigits(piece.folderFiles) + ")";
    }
    return piece.path;
}

std::string PieceKindText(const GroupPiece& piece)
{
    switch (piece.kind) {
    case GroupKind::RootFiles:
    case GroupKind::Subtree:
        return "subtree";
    case GroupKind::OwnFiles:
        return "files";
    case GroupKind::FileRun:
        // Unlike the label, this uses ungrouped digits and a plain hyphen, and a single file still
        // shows as a range, such as "files 5-5".
        return "files " + std::to_string(piece.firstFile) + "-" + std::to_string(piece.lastFile);
    }
    return {};
}

SplitResult SplitLargeGroup(const std::string& sourceRoot, std::string_view groupPath,
    std::int64_t roomBytes, const MediumModel& medium, std::int64_t maxDepth, bool manifest,
    bool oneFileSystem, const std::vector<std::string>& exclude)
{
    SplitResult result;
    Folder top;
    top.path = groupPath;
    // An empty path stays empty and stands for the source folder itself; a '/' here would wrongly
    // count as one level below.
    if (!top.path.empty() && top.path.back() != '/')
        top.path += '/';
    std::string full = sourceRoot;
    if (!full.empty() && full.back() != '/')
        full += '/';
    full += top.path;
    Fd fd = OpenDirectoryPath(full);
    if (!fd.valid()) {
        // A group that cannot be opened comes back with no pieces and this one entry, so callers
        // must look at unreadable before taking an empty list as nothing to copy.
        result.unreadable.push_back({ top.path, std::strerror(errno) });
        return result;
    }
    // The source folder is level 1 and each '/' adds one: "Photos/2019/" is level 3.
    const auto level
        = static_cast<std::int64_t>(std::count(top.path.begin(), top.path.end(), '/')) + 1;
    const Exclusion exclusion(exclude);
    Splitter splitter(roomBytes, medium, maxDepth, manifest, oneFileSystem, exclusion, result);
    splitter.read(fd.get(), top, level);
    // Placing works only on the tree in memory, so the folder need not stay open.
    fd = Fd();
    splitter.place(top);
    return result;
}

} // namespace splitmere
