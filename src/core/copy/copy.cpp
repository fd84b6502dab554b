#include "core/copy/copy.h"

#include "core/copy/treecopy.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace splitmere {

namespace {

    std::vector<std::string> Components(std::string_view path)
    {
        std::vector<std::string> parts;
        std::size_t pos = 0;
        while (pos <= path.size()) {
            std::size_t end = path.find('/', pos);
            if (end == std::string_view::npos)
                end = path.size();
            if (end > pos)
                parts.emplace_back(path.substr(pos, end - pos));
            pos = end + 1;
        }
        return parts;
    }

    std::string Absolute(std::string_view path)
    {
        if (!path.empty() && path[0] == '/')
            return std::string(path);
        std::string absolute = "/";
        if (char* cwd = ::getcwd(nullptr, 0)) {
            absolute = cwd;
            std::free(cwd);
            absolute.push_back('/');
        }
        absolute.append(path);
        return absolute;
    }

    /// Appends path components to an absolute, resolved base, taking "." and ".." by their text
    /// (they name folders that do not exist yet, so no link can stand in them).
    std::string AppendNormalised(std::string base, const std::vector<std::string>& parts)
    {
        for (const auto& part : parts) {
            if (part == ".")
                continue;
            if (part == "..") {
                std::size_t slash = base.rfind('/');
                base.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
                continue;
            }
            if (base.back() != '/')
                base.push_back('/');
            base.append(part);
        }
        return base;
    }

    /// The real path of a folder that may not exist yet: its nearest existing parent resolved, the
    /// rest appended.
    std::string Canonical(std::string_view path)
    {
        std::vector<std::string> parts = Components(Absolute(path));
        for (std::size_t kept = parts.size();; --kept) {
            std::string prefix = "/";
            for (std::size_t i = 0; i < kept; ++i)
                prefix += (i ? "/" : "") + parts[i];
            if (char* real = ::realpath(prefix.c_str(), nullptr)) {
                std::string resolved = real;
                std::free(real);
                return AppendNormalised(resolved, { parts.begin() + kept, parts.end() });
            }
            if ((errno != ENOENT && errno != ENOTDIR) || kept == 0)
                return AppendNormalised("/", parts);
        }
    }

    std::string JoinPath(std::string_view base, std::string_view name)
    {
        std::string path(base);
        if (path.empty() || path.back() != '/')
            path.push_back('/');
        path.append(name);
        return path;
    }

    std::string WithoutTrailingSlash(std::string path)
    {
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }

    bool IsRootRow(const CopyRow& row) { return row.groupPath == RootMarker; }

    /// True when dir is the folder of st or lies below it, following ".." up to the root.
    bool IsWithin(int dir, const struct stat& st)
    {
        Fd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        struct stat here;
        while (current.valid() && ::fstat(current.get(), &here) == 0) {
            if (here.st_dev == st.st_dev && here.st_ino == st.st_ino)
                return true;
            Fd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat up;
            if (!parent.valid() || ::fstat(parent.get(), &up) != 0
                || (up.st_dev == here.st_dev && up.st_ino == here.st_ino))
                return false;
            current = std::move(parent);
        }
        return false;
    }

    bool CopyOneRow(TreeCopier& copier, const CopyRow& row, std::string_view sourceRoot,
        std::string_view destination, const std::string& rowSource)
    {
        Fd destinationDir = OpenDirectoryPath(std::string(destination));
        if (!destinationDir.valid())
            return false;
        Fd allocated = OpenOrMakeDirectory(destinationDir.get(), row.label, 0777);
        if (!allocated.valid())
            return false;

        Fd src = OpenDirectoryPath(std::string(sourceRoot));
        Fd dst(::fcntl(allocated.get(), F_DUPFD_CLOEXEC, 0));
        if (!src.valid() || !dst.valid())
            return false;
        // A numbered folder inside the source (it may be the source itself, or reached through a
        // bind mount that no path comparison sees) would copy the source into itself.
        struct stat sourceStat;
        if (::fstat(src.get(), &sourceStat) != 0 || IsWithin(allocated.get(), sourceStat))
            return false;
        const bool root = IsRootRow(row);
        const std::vector<std::string> parts
            = root ? std::vector<std::string>() : Components(row.groupPath);
        if (!root) {
            if (parts.empty())
                return false;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (parts[i] == "." || parts[i] == "..")
                    return false;
                src = Fd(::openat(
                    src.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!src.valid())
                    return false;
                // The group's own folder is made private and gets its real mode after its content.
                const bool last = i + 1 == parts.size();
                dst = OpenOrMakeDirectory(dst.get(), parts[i], last ? 0700 : 0777);
                if (!dst.valid())
                    return false;
                if (last)
                    MakeWritable(dst.get());
            }
        }
        struct stat folderStat;
        if (::fstat(src.get(), &folderStat) != 0)
            return false;
        bool ok = copier.copyTree(std::move(src), std::move(dst),
            root ? TreeCopier::Scope::FilesOnly : TreeCopier::Scope::Everything,
            root ? nullptr : &folderStat, rowSource,
            copier.maxDepth() - 1 - static_cast<std::int64_t>(parts.size()));
        // One flush per row: the row is reported copied only once its data is on the device.
        return ok && ::syncfs(allocated.get()) == 0;
    }

} // namespace

DestinationVerdict CheckDestination(std::string_view source, std::string_view destination)
{
    if (source == destination)
        return DestinationVerdict::SameFolder;
    if (source.empty())
        return DestinationVerdict::InsideSource; // no source: nothing may be chosen
    std::string realSource = Canonical(source);
    std::string realDestination = Canonical(destination);
    if (realSource == realDestination)
        return DestinationVerdict::SameFolder;
    if (realSource == "/" || realDestination.starts_with(realSource + "/"))
        return DestinationVerdict::InsideSource;
    return DestinationVerdict::Accepted;
}

std::vector<CopyRow> CopyRowsOf(const AllocationTable& table)
{
    std::vector<CopyRow> rows;
    if (table.colCount() < 4)
        return rows;
    for (int r = 1; r < table.rowCount(); ++r) {
        CopyRow row;
        row.row = r;
        row.groupPath = table.cell(0, r);
        row.label = table.cell(2, r);
        const std::string& bytes = table.cell(3, r);
        std::from_chars(bytes.data(), bytes.data() + bytes.size(), row.bytes);
        rows.push_back(std::move(row));
    }
    return rows;
}

CopyRowPaths RowPathsOf(
    const CopyRow& row, std::string_view sourceRoot, std::string_view destination)
{
    CopyRowPaths paths;
    paths.allocatedFolder = JoinPath(destination, row.label);
    if (IsRootRow(row)) {
        paths.source = WithoutTrailingSlash(std::string(sourceRoot));
        paths.destination = paths.allocatedFolder;
    } else {
        paths.source = WithoutTrailingSlash(JoinPath(sourceRoot, row.groupPath));
        paths.destination = WithoutTrailingSlash(JoinPath(paths.allocatedFolder, row.groupPath));
    }
    return paths;
}

std::string CopiedText(const CopyRowPaths& paths)
{
    return "Directory Copied " + paths.source + " to " + paths.destination;
}

std::string NotCopiedText(const CopyRowPaths& paths)
{
    return "Error:Could Not Copy directory " + paths.source + " to " + paths.destination;
}

void CopyGroups(const std::vector<CopyRow>& rows, std::string_view sourceRoot,
    std::string_view destination, const CopyOptions& options,
    const std::function<void(int row, std::string resultText)>& rowDone)
{
    auto cancelled = [&] { return options.cancel && options.cancel->load(); };
    TreeCopier copier(options);
    for (const CopyRow& row : rows) {
        if (cancelled())
            return;
        CopyRowPaths paths = RowPathsOf(row, sourceRoot, destination);
        // A "*" label names no folder: such a row is never made nor copied.
        bool ok = !row.label.starts_with('*') && !row.label.empty()
            && CopyOneRow(copier, row, sourceRoot, destination, paths.source);
        // A cancel that comes once the row is whole and flushed leaves it copied; one that came
        // during the row has already failed it.
        rowDone(row.row, ok ? CopiedText(paths) : NotCopiedText(paths));
        if (cancelled())
            return;
    }
}

} // namespace splitmere
