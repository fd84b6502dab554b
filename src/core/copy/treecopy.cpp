// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/treecopy.h"

#include "core/copy/copymetadata.h"
#include "core/copy/copyrowstate.h"
#include "core/copy/entrycopy.h"
#include "core/copy/filecontent.h"
#include "core/fs/folderentries.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace splitmere {

namespace {

    constexpr std::string_view TooDeepReason = "it lies deeper than the survey went";
    constexpr std::string_view DestinationReason = "the destination lies inside the source";
    constexpr std::string_view MountedReason
        = "another file system is mounted where it goes in the destination";
    constexpr std::string_view CaseReason
        = "its name differs only in letter case from another, which the destination cannot tell "
          "apart";
    constexpr std::string_view UnexpectedReason = "an unexpected error stopped the copy";

    /// Folders the walk may hold open at once, each on both sides: half the process's descriptors,
    /// less what queued and running file jobs hold.
    int FolderBudget(int threads, std::size_t queueCapacity)
    {
        rlimit limit {};
        rlim_t usable = 1 << 16;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            usable = std::min<rlim_t>(usable, limit.rlim_cur / 2);
        const rlim_t reserved = queueCapacity + 4 * static_cast<rlim_t>(threads) + 16;
        return usable > reserved + 8 ? static_cast<int>((usable - reserved) / 2) : 4;
    }

    std::size_t QueueCapacity(int threads) { return 4 * static_cast<std::size_t>(threads) + 64; }

    /// A batch of a folder's files to compare is worth a hand-over to the pool from this many.
    constexpr std::size_t CompareBatchFiles = 8;

} // namespace

TreeCopier::TreeCopier(const CopyOptions& options)
    : m_options(options)
    , m_tempPrefix(".splitmere-" + RandomTag() + "-")
    , m_folderBudget(FolderBudget(options.threads, QueueCapacity(options.threads)))
{
    if (options.manifest)
        for (int i = 0; i <= std::max(options.threads, 0); ++i)
            m_hashers.push_back(std::make_unique<FileHasher>());
    // The walker mostly waits on folder reads and prefetches, so it comes on top of the copiers;
    // it copies a file itself only when the queue is full. A copier that cannot start leaves its
    // share to the others, or to the walker.
    try {
        m_workers.reserve(static_cast<std::size_t>(std::max(options.threads, 0)));
        for (int i = 0; i < options.threads; ++i) {
            try {
                FileHasher* hasher = m_hashers.empty() ? nullptr : m_hashers[i + 1].get();
                m_workers.emplace_back([this, hasher] { workerLoop(hasher); });
            } catch (const std::system_error&) {
                break;
            }
        }
    } catch (...) {
        stopWorkers();
        throw;
    }
}

TreeCopier::~TreeCopier() { stopWorkers(); }

void TreeCopier::stopWorkers() noexcept
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_jobReady.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void TreeCopier::noteDestination(int dir)
{
    struct stat st;
    if (::fstat(dir, &st) == 0)
        m_destinations.emplace(st.st_dev, st.st_ino);
}

bool TreeCopier::isDestination(int dir) const
{
    struct stat st;
    return ::fstat(dir, &st) == 0 && isDestination(st);
}

bool TreeCopier::isDestination(const struct stat& dir) const
{
    return m_destinations.count({ dir.st_dev, dir.st_ino }) != 0;
}

namespace {

    // About 60 bytes each: a group of many files keeps the first half million.
    constexpr std::size_t MeasuredFilesKept = std::size_t(1) << 19;

    /// What the count read of a regular file, as the comparison with the destination reads it.
    struct stat StatOf(const MeasuredFile& file)
    {
        struct stat st = {};
        st.st_mode = S_IFREG;
        st.st_size = file.size;
        st.st_mtim = file.mtime;
        return st;
    }

    bool MeasuredStat(
        const std::vector<MeasuredFile>& files, const std::string& name, struct stat& st)
    {
        auto found = std::lower_bound(files.begin(), files.end(), name,
            [](const MeasuredFile& file, const std::string& key) { return file.name < key; });
        if (found == files.end() || found->name != name)
            return false;
        st = StatOf(*found);
        return true;
    }

} // namespace

std::int64_t TreeCopier::measure(int srcDir, Scope scope, std::int64_t levels, std::int64_t most,
    const std::function<bool(std::string_view)>& keepName, const std::string& srcPath)
{
    // One folder open at a time however deep the group: the way back up is "..", checked to be
    // the folder that was left, so the count stays within any descriptor limit.
    struct Level
    {
        std::vector<std::string> folders; // still to be entered
        dev_t dev = 0;
        ino_t ino = 0;
        std::string below; // with an exclusion: the folder's path below the source
    };
    std::vector<Level> path;
    const bool excluding = !m_options.exclusion.empty();
    std::int64_t total = 0;
    // With linked names, a file counts once, and not at all when the folder holds it already.
    std::set<std::pair<dev_t, ino_t>> linked;
    const auto counted = [&](const struct stat& st) {
        if (!m_links || st.st_nlink < 2 || !S_ISREG(st.st_mode))
            return true;
        const std::pair<dev_t, ino_t> key { st.st_dev, st.st_ino };
        return !m_links->first.contains(key) && linked.insert(key).second;
    };
    m_measured.clear();
    m_measuredCount = 0;
    // dirStat: the folder's own stat, read by the caller.
    auto list = [&](int dir, const struct stat& dirStat, std::string below) {
        Level level;
        level.below = std::move(below);
        level.dev = dirStat.st_dev;
        level.ino = dirStat.st_ino;
        std::vector<MeasuredFile> files;
        const bool top = path.empty();
        const bool enter
            = scope == Scope::Everything && static_cast<std::int64_t>(path.size()) < levels;
        // A folder that cannot be read further is met by the copy too, which reports it.
        ReadDirectory(dir, [&](const char* name, unsigned char type) {
            if (top && keepName && !keepName(name))
                return;
            if (excluding && leftOut(dir, level.below, name, type))
                return;
            if (type != DT_DIR) {
                struct stat st;
                // Gone or unreadable: the copy meets it too, and reports it.
                if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return;
                if (!S_ISDIR(st.st_mode)) {
                    if (counted(st))
                        total += st.st_size;
                    if (S_ISREG(st.st_mode) && m_measuredCount < MeasuredFilesKept) {
                        files.push_back({ std::string(name), st.st_size, st.st_mtim });
                        ++m_measuredCount;
                    }
                    return;
                }
            }
            if (enter)
                level.folders.emplace_back(name);
        });
        if (!files.empty()) {
            std::sort(files.begin(), files.end(),
                [](const MeasuredFile& a, const MeasuredFile& b) { return a.name < b.name; });
            m_measured[{ level.dev, level.ino }] = std::move(files);
        }
        path.push_back(std::move(level));
    };
    Fd dir(::fcntl(srcDir, F_DUPFD_CLOEXEC, 0));
    struct stat dirStat;
    if (!dir.valid() || ::fstat(dir.get(), &dirStat) != 0)
        return -1;
    list(dir.get(), dirStat, excluding ? belowSource(srcPath) : std::string());
    while (!path.empty() && total <= most) {
        if (cancelled())
            return -1; // the copy that follows stops at once
        Level& level = path.back();
        if (level.folders.empty()) {
            path.pop_back();
            if (path.empty())
                break;
            Fd up(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat st;
            if (!up.valid() || ::fstat(up.get(), &st) != 0 || st.st_dev != path.back().dev
                || st.st_ino != path.back().ino)
                return -1;
            dir = std::move(up);
            continue;
        }
        const std::string name = std::move(level.folders.back());
        level.folders.pop_back();
        // What cannot be entered here is met again by the copy, which reports it.
        Fd down(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!down.valid() || ::fstat(down.get(), &dirStat) != 0 || isDestination(dirStat)
            || leftOnOtherMount(dir.get(), down.get()))
            continue;
        list(down.get(), dirStat, excluding ? level.below + name + '/' : std::string());
        dir = std::move(down);
    }
    return total;
}

bool TreeCopier::leftOnOtherMount(int parent, int folder) const
{
    return m_options.oneFileSystem && !SameMount(parent, folder);
}

void TreeCopier::setSourceRoot(std::string_view sourceRoot)
{
    m_sourcePrefix = sourceRoot.size() + (sourceRoot.empty() || sourceRoot.back() != '/' ? 1 : 0);
}

std::string TreeCopier::belowSource(const std::string& srcPath) const
{
    if (srcPath.size() <= m_sourcePrefix)
        return {};
    return srcPath.substr(m_sourcePrefix) + '/';
}

bool TreeCopier::leftOut(
    int dir, const std::string& below, const char* name, unsigned char type) const
{
    bool folder = type == DT_DIR;
    struct stat st;
    if (type == DT_UNKNOWN && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        folder = S_ISDIR(st.st_mode);
    return m_options.exclusion.leftOut(below, name, folder);
}

bool TreeCopier::cancelled() const
{
    return m_options.cancel && m_options.cancel->load(std::memory_order_relaxed);
}

CopyTarget& TreeCopier::targetOf(int dstDir)
{
    struct stat st;
    const dev_t device = ::fstat(dstDir, &st) == 0 ? st.st_dev : 0;
    auto& target = m_targets[device];
    if (!target) {
        target = std::make_unique<CopyTarget>();
        target->mtimeStepNs = MtimeStepOf(dstDir, m_tempPrefix + "probe");
        target->caseInsensitive = CaseInsensitiveAt(dstDir, m_tempPrefix + "case");
    }
    return *target;
}

bool TreeCopier::clashesByCase(int dir, const std::string& name)
{
    if (!targetOf(dir).caseInsensitive)
        return false;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Something answers to the name: it clashes unless it stands under exactly this name.
    std::vector<std::string> present = RemoveStaleTemporaries(dir, m_tempPrefix, {});
    return std::find(present.begin(), present.end(), name) == present.end();
}

TreeCopyResult TreeCopier::copyTree(Fd srcDir, Fd dstDir, bool dstMade, Scope scope,
    const struct stat* folderStat, const std::string& srcPath, std::int64_t levels,
    std::int64_t byteAllowance, std::string_view overReason,
    const std::function<bool(std::string_view)>& keepName)
{
    RowFlusher flusher(dstDir.get());
    CopyRowState row;
    row.flusher = &flusher;
    row.byteAllowance = byteAllowance;
    row.overReason = overReason;
    row.options = &m_options;
    row.manifest = m_manifest;
    row.tempPrefix = &m_tempPrefix;
    row.openFolders = &m_openFolders;
    row.folderBudget = m_folderBudget;
    row.target = &targetOf(dstDir.get());
    {
        auto node = std::make_shared<CopyDirNode>();
        node->row = &row;
        node->src = std::move(srcDir);
        node->dst = std::move(dstDir);
        node->opened();
        node->dstMade = dstMade;
        node->srcPath = srcPath;
        node->levelsBelow = levels;
        if (folderStat) {
            node->applyMetadata = true;
            node->srcStat = *folderStat;
        }
        // The pool still works for this row's stack: nothing may leave before it is idle.
        try {
            walk(node, scope, keepName ? &keepName : nullptr);
        } catch (...) {
            row.failWith(srcPath, {}, UnexpectedReason);
        }
        m_measured.clear();
    }
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_outstanding == 0; });
    // What the hashers gathered is hashed while the row is flushed; waitDigests ends it.
    for (const auto& hasher : m_hashers)
        hasher->wake();
    TreeCopyResult result;
    result.ok = !row.failed.load() && !row.cancelled();
    result.bytes = row.bytesClaimed.load();
    result.flushError = flusher.finish(result.ok);
    if (!result.ok) {
        std::lock_guard failureLock(row.failureMutex);
        result.failure = row.firstFailure;
    }
    if (int error = row.metadataError.load())
        result.warnings.push_back(MetadataWarning(error));
    return result;
}

void TreeCopier::walk(const std::shared_ptr<CopyDirNode>& node, Scope scope,
    const std::function<bool(std::string_view)>* keepName)
{
    CopyRowState& row = *node->row;
    UpdateCurrentPath(row, node->srcPath, {});
    if (m_options.entryHook)
        m_options.entryHook(node->srcPath);
    struct Entry
    {
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> entries;
    {
        const std::string below
            = m_options.exclusion.empty() ? std::string() : belowSource(node->srcPath);
        const int error = ReadDirectory(node->src.get(), [&](const char* name, unsigned char type) {
            if ((!keepName || (*keepName)(name))
                && (m_options.exclusion.empty() || !leftOut(node->src.get(), below, name, type)))
                entries.push_back({ std::string(name), type });
        });
        if (error != 0) {
            row.fail(node->srcPath, {}, error);
            if (entries.empty())
                return;
        }
    }
    std::vector<std::string> present;
    if (!node->dstMade) {
        std::vector<std::string> names;
        for (const auto& entry : entries)
            if (IsCopyTemporary(entry.name))
                names.push_back(entry.name);
        present = RemoveStaleTemporaries(node->dst.get(), m_tempPrefix, names);
    }
    if (row.target->caseInsensitive) {
        // Names the target would take for one: two source entries, or a source entry and one
        // that stands there under another case. Neither is written, so nothing is overwritten.
        std::map<std::string, int> folded;
        for (const auto& entry : entries)
            ++folded[FoldCase(entry.name)];
        for (const auto& name : present)
            if (std::find_if(
                    entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; })
                == entries.end())
                ++folded[FoldCase(name)];
        for (auto& entry : entries) {
            if (folded[FoldCase(entry.name)] > 1) {
                row.failWith(node->srcPath, entry.name, CaseReason);
                entry.type = DT_WHT; // skipped below
            }
        }
    }

    // The count before the row stated these files a moment ago: a re-run compares those
    // attributes with the destination rather than stating each source file again.
    // A sub-folder's node holds its stat already (with its metadata); the row's top may not.
    const std::vector<MeasuredFile>* measured = nullptr;
    struct stat folder = node->srcStat;
    if (!node->dstMade && !m_measured.empty()
        && (node->applyMetadata || ::fstat(node->src.get(), &folder) == 0)) {
        auto found = m_measured.find({ folder.st_dev, folder.st_ino });
        if (found != m_measured.end())
            measured = &found->second;
    }

    // A re-run hands the comparison of the measured files to the pool, a folder's files at a
    // time: the destination's side is stated on the other cores (and, cold, read in parallel)
    // while the walk goes on. Linked names are matched in order, by the walker.
    const bool batching = measured && !m_workers.empty()
        && !(m_links && m_links->folder && m_links->folder->valid());
    std::vector<MeasuredFile> compare;
    const auto handOver = [&] {
        if (compare.size() < CompareBatchFiles) {
            for (MeasuredFile& file : compare) {
                const struct stat st = StatOf(file);
                copyFile(node, std::move(file.name), &st);
            }
        } else {
            submit(Job { node, {}, Fd(), false, std::move(compare) });
        }
        compare.clear();
    };
    m_walkPath.push_back(node.get());
    for (Entry& entry : entries) {
        if (row.cancelled())
            break;
        // A deeper walk may have closed this folder to stay within the descriptor budget.
        if (!node->reopen()) {
            row.fail(node->srcPath);
            break;
        }
        if (entry.type == DT_WHT)
            continue;
        struct stat st;
        bool haveStat = false;
        if (entry.type == DT_UNKNOWN || (entry.type != DT_DIR && entry.type != DT_REG)) {
            if (::fstatat(node->src.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                row.fail(node->srcPath, entry.name);
                continue;
            }
            haveStat = true;
            entry.type = IFTODT(st.st_mode);
        } else if (entry.type == DT_REG && measured) {
            haveStat = MeasuredStat(*measured, entry.name, st);
        }
        switch (entry.type) {
        case DT_DIR:
            if (scope == Scope::Everything) {
                handOver();
                copySubfolder(node, entry.name);
            }
            break;
        case DT_REG:
            if (batching && haveStat)
                compare.push_back({ std::move(entry.name), st.st_size, st.st_mtim });
            else
                copyFile(node, std::move(entry.name), haveStat ? &st : nullptr);
            break;
        case DT_LNK:
            CopySymlink(*node, entry.name, st, row);
            break;
        default:
            if (haveStat)
                CopySpecial(*node, entry.name, st, row);
            break;
        }
    }
    if (!row.cancelled())
        handOver();
    m_walkPath.pop_back();
}

void TreeCopier::waitDigests()
{
    for (const auto& hasher : m_hashers)
        hasher->waitIdle();
}

void TreeCopier::waitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_outstanding == 0; });
    ++m_idleRound;
}

namespace {

    /// The path of name in node's folder below its numbered folder.
    std::string PathBelowVolume(
        const CopyDirNode& node, const std::string& name, std::size_t sourcePrefix)
    {
        if (node.srcPath.size() <= sourcePrefix)
            return name;
        return node.srcPath.substr(sourcePrefix) + '/' + name;
    }

    enum class AtDestination { Same, Differs, Absent, Failed };

    /// What stands at name in a folder the run did not make, against the source's srcStat (read
    /// into own when not given): the same file, another, nothing, or a failure of the row.
    AtDestination CompareAtDestination(
        CopyDirNode& node, const std::string& name, const struct stat* srcStat, struct stat& own)
    {
        CopyRowState& row = *node.row;
        struct stat existing;
        if (::fstatat(node.dst.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return AtDestination::Absent;
            row.fail(node.srcPath, name);
            return AtDestination::Failed;
        }
        if (S_ISDIR(existing.st_mode)) {
            row.fail(node.srcPath, name, EISDIR);
            return AtDestination::Failed;
        }
        if (!srcStat && ::fstatat(node.src.get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0)
            srcStat = &own;
        if (srcStat && S_ISREG(existing.st_mode) && S_ISREG(srcStat->st_mode)
            && existing.st_size == srcStat->st_size
            && SameStoredTime(existing.st_mtim, srcStat->st_mtim, row.target->mtimeStepNs)) {
            row.claim(srcStat->st_size, node.srcPath, name);
            if (row.manifest)
                RecordUnchanged(node, name, row);
            AddBytes(row, srcStat->st_size);
            AddFile(row);
            return AtDestination::Same;
        }
        return AtDestination::Differs;
    }

} // namespace

// A name of a file met before in this numbered folder becomes a link of the first name, once the
// first is written; the first name of each file is noted here and copied as any file.
bool TreeCopier::linkedToFirst(
    const std::shared_ptr<CopyDirNode>& node, const std::string& name, struct stat& st)
{
    if (::fstatat(node->src.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(st.st_mode) || st.st_nlink < 2)
        return false;
    auto [first, added] = m_links->first.try_emplace({ st.st_dev, st.st_ino },
        LinkedNames::First { PathBelowVolume(*node, name, m_links->sourcePrefix), m_idleRound });
    if (added)
        return false;
    if (first->second.round == m_idleRound)
        waitIdle();
    switch (LinkToFirstName(*node, name, first->second.path, m_links->folder->get(), *node->row)) {
    case LinkOutcome::Linked:
    case LinkOutcome::Failed:
        return true;
    case LinkOutcome::Unsupported:
        return false;
    case LinkOutcome::FirstMissing:
        first->second = { PathBelowVolume(*node, name, m_links->sourcePrefix), m_idleRound };
        return false;
    }
    return false;
}

void TreeCopier::copyFile(
    const std::shared_ptr<CopyDirNode>& node, std::string name, const struct stat* srcStat)
{
    CopyRowState& row = *node->row;
    struct stat linkStat
    {
    };
    if (m_links && m_links->folder && m_links->folder->valid()) {
        if (linkedToFirst(node, name, linkStat))
            return;
        if (S_ISREG(linkStat.st_mode))
            srcStat = &linkStat;
    }
    bool replace = false;
    // Compare before opening: a re-run over a complete copy costs one fstatat on each side.
    if (!node->dstMade) {
        struct stat own;
        switch (CompareAtDestination(*node, name, srcStat, own)) {
        case AtDestination::Same:
        case AtDestination::Failed:
            return;
        case AtDestination::Differs:
            replace = true;
            break;
        case AtDestination::Absent:
            break;
        }
    }
    Fd in = OpenSourceFile(*node, name);
    if (!in.valid())
        row.fail(node->srcPath, name);
    else
        submit(Job { node, std::move(name), std::move(in), replace });
}

void TreeCopier::compareFiles(Job& job, FileHasher* hasher)
{
    CopyDirNode& node = *job.dir;
    CopyRowState& row = *node.row;
    for (const MeasuredFile& file : job.compare) {
        if (row.cancelled())
            return;
        const struct stat srcStat = StatOf(file);
        struct stat own;
        const AtDestination found = CompareAtDestination(node, file.name, &srcStat, own);
        if (found == AtDestination::Same || found == AtDestination::Failed)
            continue;
        if (m_options.entryHook)
            m_options.entryHook(node.srcPath + '/' + file.name);
        Fd in = OpenSourceFile(node, file.name);
        if (!in.valid())
            row.fail(node.srcPath, file.name);
        else
            CopyRegularFile(
                node, file.name, std::move(in), found == AtDestination::Differs, row, hasher);
    }
}

void TreeCopier::keepWithinBudget()
{
    if (m_openFolders.load(std::memory_order_relaxed) < m_folderBudget)
        return;
    // The outermost open folder of the walked chain goes first (never the row's own folder, which
    // has no parent to be reopened from, nor the folder being read); file jobs may be using it,
    // so the pool finishes them first.
    for (std::size_t i = 1; i + 1 < m_walkPath.size(); ++i) {
        if (m_walkPath[i]->isOpen()) {
            std::unique_lock lock(m_mutex);
            m_idle.wait(lock, [this] { return m_outstanding == 0; });
            lock.unlock();
            m_walkPath[i]->closeHandles();
            return;
        }
    }
}

void TreeCopier::copySubfolder(const std::shared_ptr<CopyDirNode>& node, const std::string& name)
{
    CopyRowState& row = *node->row;
    // Below the deepest level the survey measured: carrying it could overfill the folder. This
    // also bounds the recursion.
    if (node->levelsBelow <= 0) {
        row.failWith(node->srcPath, name, TooDeepReason);
        return;
    }
    keepWithinBudget();
    Fd src(
        ::openat(node->src.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!src.valid() || ::fstat(src.get(), &st) != 0) {
        row.fail(node->srcPath, name);
        return;
    }
    if (leftOnOtherMount(node->src.get(), src.get()))
        return;
    // A folder this run fills, met again as a source folder (a bind mount of the destination
    // inside the source): entering it would copy the copy into itself without end.
    if (m_destinations.count({ st.st_dev, st.st_ino })) {
        row.failWith(node->srcPath, name, DestinationReason);
        return;
    }
    // Made private first so that a read-only source folder can still be filled; its own mode
    // comes when its content is complete.
    bool made = false;
    if (!node->dstMount.known)
        node->dstMount = MountOf(node->dst.get());
    Fd dst = OpenOrMakeDirectory(node->dst.get(), name, 0700, &made,
        DirectoryHint { .likelyThere = !node->dstMade, .dirMount = &node->dstMount });
    struct stat dstStat;
    if (!dst.valid() && errno == EXDEV) {
        row.failWith(node->srcPath, name, MountedReason);
        return;
    }
    if (!dst.valid() || ::fstat(dst.get(), &dstStat) != 0) {
        row.fail(node->srcPath, name);
        return;
    }
    if (!made)
        MakeWritable(dst.get(), dstStat);
    m_destinations.emplace(dstStat.st_dev, dstStat.st_ino);
    auto child = std::make_shared<CopyDirNode>();
    child->row = &row;
    child->parent = node;
    child->name = name;
    child->src = std::move(src);
    child->dst = std::move(dst);
    child->opened();
    child->dstMade = made;
    child->applyMetadata = true;
    child->levelsBelow = node->levelsBelow - 1;
    child->srcStat = st;
    child->dstDev = dstStat.st_dev;
    child->dstIno = dstStat.st_ino;
    child->dstMount = node->dstMount;
    child->srcPath = node->srcPath;
    if (child->srcPath.empty() || child->srcPath.back() != '/')
        child->srcPath.push_back('/');
    child->srcPath.append(name);
    walk(child, Scope::Everything);
}

void TreeCopier::submit(Job job)
{
    {
        std::unique_lock lock(m_mutex);
        // A full queue (or no helpers) means the walker copies this file itself.
        if (!m_workers.empty()
            && m_queue.size() < QueueCapacity(static_cast<int>(m_workers.size()))) {
            m_queue.push_back(std::move(job));
            ++m_outstanding;
            lock.unlock();
            m_jobReady.notify_one();
            return;
        }
    }
    runJob(job, m_hashers.empty() ? nullptr : m_hashers.front().get());
}

void TreeCopier::runJob(Job& job, FileHasher* hasher)
{
    try {
        if (!job.compare.empty()) {
            compareFiles(job, hasher);
        } else {
            if (m_options.entryHook)
                m_options.entryHook(job.dir->srcPath + '/' + job.name);
            CopyRegularFile(
                *job.dir, job.name, std::move(job.src), job.replace, *job.dir->row, hasher);
        }
    } catch (...) {
        job.dir->row->failWith(job.dir->srcPath, job.name, UnexpectedReason);
    }
    job.dir.reset();
}

void TreeCopier::workerLoop(FileHasher* hasher)
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_jobReady.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The folder's last owner may be this job: it finishes the folder before the row can end.
        runJob(job, hasher);
        std::lock_guard lock(m_mutex);
        if (--m_outstanding == 0)
            m_idle.notify_all();
    }
}

} // namespace splitmere
