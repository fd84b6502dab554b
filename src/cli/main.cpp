// SPDX-License-Identifier: GPL-3.0-or-later
// splitmere-cli: the window's survey, plan and copy for scripts and machines without a display.
#include "cli/burncommand.h"
#include "cli/cellescape.h"
#include "cli/excludeoptions.h"
#include "cli/imagecommand.h"
#include "cli/progressline.h"
#include "cli/sizesoption.h"
#include "cli/verifycommand.h"
#include "core/copy/copy.h"
#include "core/fs/fd.h"
#include "core/fs/process.h"
#include "core/jobs/destinationcopy.h"
#include "core/jobs/imagejob.h"
#include "core/jobs/prepare.h"
#include "core/jobs/runs.h"
#include "core/jobs/splitsession.h"
#include "core/medium/medium.h"
#include "core/medium/namecheck.h"
#include "core/plan/planner.h"
#include "core/survey/scan.h"
#include "core/table/tabletext.h"
#include "core/text/copytext.h"
#include "core/text/figuretext.h"
#include "core/text/plantext.h"
#include "core/volume/verify.h"
#include "version.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace splitmere;
using namespace splitmere::cli;

namespace {

// Parses the splitmere-cli command line, then surveys a source folder, plans its split and prints,
// copies or burns the result. main sends drives and verify to their own commands first; other
// calls go through ParseArguments, which ends the process on bad usage, so the commands get
// arguments that were already checked. Plan, copy and burn share one path: SurveySource walks the
// folder, PlanSplit turns that survey into a PlanRun, and the command works from the plan. The
// signal handler and the long-running commands share the interrupted flag.
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// The same text serves every command, since main also hands it to DrivesCommand and VerifyCommand.
// It is a raw string, so the backslashes in the part about escapes are printed as they stand here.
const char* const HelpText = R"(Usage:
  splitmere-cli survey SOURCE [--listing] [--one-file-system] [--exclude PATTERN]...
                       [--exclude-from FILE]
  splitmere-cli plan SOURCE [--size N] [--unit MB|GB|TB] [--sizes LIST] [--tsv]
                     [MEDIUM OPTIONS] [--manifest] [--one-file-system] [--keep-order | --balance]
                     [--hard-links] [--exclude PATTERN]... [--exclude-from FILE] [--images]
  splitmere-cli copy SOURCE DEST [--size N] [--unit MB|GB|TB] [--sizes LIST] [MEDIUM OPTIONS]
                     [--force] [--manifest] [--one-file-system] [--keep-order | --balance]
                     [--hard-links] [--replan] [--volume N[,M...]] [--exclude PATTERN]...
                     [--exclude-from FILE] [--images [--label TEXT]]
  splitmere-cli verify DEST [--volume N[,M...]]
  splitmere-cli verify --drive ADDRESS [--image FILE]
  splitmere-cli burn SOURCE --drive ADDRESS [--volume N[,M...]] [--size N] [--unit MB|GB|TB]
                     [--sizes LIST] [MEDIUM OPTIONS] [--manifest] [--one-file-system]
                     [--keep-order | --balance] [--hard-links] [--exclude PATTERN]...
                     [--exclude-from FILE]
  splitmere-cli burn --image FILE --drive ADDRESS
  splitmere-cli drives
  splitmere-cli --help | --version

Splits the folder tree SOURCE into numbered folders "Directory 1", "Directory 2", ... that each hold
at most the split size, exactly as the Splitmere window does.

survey  Walks SOURCE and prints "Directories: N", "Files: N" and "Total Size: TEXT", one per line.
        Then "Unreadable: N" when folders or names could not be read, and "Left out below the
        depth limit: N" when folders lay deeper than the walk goes, "Left out on other file
        systems: N" when --one-file-system passed over mount points, and "Left out: N files, SIZE"
        when --exclude patterns matched.
        --listing adds the sorted per-folder listing, one "path bytes" entry per line.
plan    Walks SOURCE, plans the split and prints the estimate line and the allocation table.
        --tsv prints a fixed form for scripts: the estimate caption, the four headings separated by
        tabs, then one line per group with its cells separated by tabs. With --split-large each
        line has a fifth column, the piece kind: "subtree", "files" (a folder's own files) or
        "files A-B" (its files A to B in name order); the root files row has "root".
copy    Plans as "plan" does, then copies every group into its numbered folder below DEST
        (created when missing) and prints each row's result. Progress goes to stderr on a terminal.
        With a target medium, names the target cannot store are listed on stderr first and
        nothing is copied (exit 2) unless --force is given.
verify  Reads every numbered folder below DEST back from the medium and checks each file against
        the folder's SPLITMERE.SHA256. Prints one line per folder ("Verified", or how many files are
        missing, changed, extra or unreadable) and one line per bad file. --volume checks only
        the folders given. Exit codes: 0 all verified, 1 a difference, 2 bad usage.
        With --drive it reads the disc in the drive from the medium instead: with --image FILE it
        checks the disc holds the image's bytes, without it checks every file on the disc against
        the manifest and the MD5 records the disc holds.
burn    Plans as "plan" does, then writes each volume straight from SOURCE onto a blank disc in
        the drive ADDRESS (as "drives" lists it; stdio:PATH writes the file PATH instead), reads
        the disc back from the medium, checks it holds what was written and ejects it. A disc
        that is not blank, too small or not writable is refused before anything is written.
        Between two volumes a terminal is asked for the next blank disc; a script burns one
        --volume per call. --image FILE burns an image already written, as it is. Progress goes
        to stderr on a terminal; Ctrl-C cancels. Exit codes: 0 burned and checked, 1 the burn
        failed, was cancelled or read back wrong (burn that volume again on a blank disc), 2 bad
        usage or a refused disc.
drives  Lists the drives that write discs, one per line: address, vendor and model, the medium.

--size N     split size, a number of at least 1 (decimal point "."); without it, the size the
             window would hold after the survey: 650, or the total in MiB when that is smaller
--unit U     MB (default), GB or TB
--sizes LIST volumes of different sizes, in turn: "2GB,25GB" gives Directory 1 2 GB and every
             later folder 25 GB (the last size repeats); a disc's medium name may stand for a
             size ("2GB,bd-25") and makes the plan count as on discs. Not with --size, --unit
             or --balance; with --medium, a disc in the list needs a disc medium
--manifest   plan room for, and write, a SPLITMERE.SHA256 at the top of each numbered folder
             (the SHA-256 of every file it holds, as sha256sum -c reads it) and an index
             SPLITMERE-INDEX.txt at the top of DEST naming the folder of every file
--keep-order fill the numbered folders in listing order: a group that does not fit closes its
             folder, and no later group goes back to an earlier one; stderr says how many more
             folders that takes than the plan would
--balance    spread the groups over as many numbered folders as the plan takes, as evenly as
             they go (the fullest as empty as it can be); stderr gives each folder's fill
--hard-links count a file with several names once in each numbered folder it lands in, and
             copy its other names there as hard links of the first; on FAT and exFAT targets,
             which hold none, every name is copied and counted
--replan     copy into a DEST whose index holds another plan; files of the old plan that would
             take a folder past the split size are reported and their rows not copied
--volume N   copy only the numbered folders given, repairing them: changed files are copied anew,
             files the plan does not put there are removed, then the folders are verified;
             burn only the volumes given
--drive ADDRESS
             the drive to burn or read: a device such as /dev/sr0, or stdio:PATH for a file
--image FILE burn, or check the disc against, a disc image already written
             files the plan does not put there are removed, then the folders are verified
--images     write each numbered folder as a disc image DEST/Directory N.iso (ISO 9660 with Rock
             Ridge and Joliet), straight from SOURCE, with its SPLITMERE.SHA256 inside and
             SPLITMERE-INDEX.txt beside it; an image that would not fit the disc gives its last
             groups to the next; plan --images shows that plan
--label TEXT the images' volume id (TEXT_1, TEXT_2, ... for several); default DIRECTORY_N
--force      copy even when some names cannot be stored on the target medium
--one-file-system
             stay on SOURCE's file system: a folder another file system is mounted on is left
             out with all it holds, by the survey, the plan and the copy alike

Leaving out (survey, plan and copy):
--exclude PATTERN    leave out what PATTERN matches, with all it holds, from the survey, the plan
                     and the copy; may be given again. A pattern without "/" matches a name at any
                     depth, one with "/" inside or at the start matches the path from SOURCE; "*"
                     and "?" stay within a name, "**" crosses folders, and a trailing "/" matches
                     folders only. Quote it, so that the shell does not expand it.
--exclude-from FILE  the patterns in FILE, one a line; blank lines and lines starting with "#" are
                     skipped

Medium options (plan and copy):
--medium NAME    plan for the size files take on a target: plain (default: file bytes), cd-r-80,
                 dvd, dvd-dl, bd-25, bd-50 (without --size the split size becomes the disc's
                 capacity), fat32, exfat, ntfs, ext4, or destination (copy only: DEST's own)
--cluster BYTES  the target's allocation unit, a power of two from 512 to 33554432
--split-large    cut a folder too big for one numbered folder into pieces that fit, each copied
                 to the same relative path; only a single file too big stays "*File too Large!"

In the script form, a backslash, tab, newline and carriage return inside a cell or path are written
\\, \t, \n and \r, and every byte that is not part of valid UTF-8 as \xHH.

Exit codes: 0 done, 1 some row of a copy failed, the copy was stopped (Ctrl-C, SIGTERM) or an
unexpected error stopped the work, 2 bad usage, a refused destination or names the target cannot
store.
)";

// What ParseArguments read, with defaults for what was not given. Some fields depend on others:
// --images and copy's --volume both turn manifest on, so read manifest only after parsing has
// ended.
struct Arguments
{
    std::string command;
    // SOURCE comes first and, for a copy, DEST second. ParseArguments checks the count, which is
    // what lets the commands index it without a test; only burn --image leaves it empty.
    std::vector<std::string> positional;
    // Empty when --size was not given, which PlanSplit must know: only then may a disc medium or
    // the survey's total choose the split size.
    std::optional<double> size;
    SizeUnit unit = SizeUnit::MB;
    // Tells an explicit "--unit MB" from the default, which unit alone cannot do. The check of
    // --sizes needs the difference.
    bool unitGiven = false;
    SizesOption sizes; // no sizes: the split size for every volume
    bool tsv = false;
    bool listing = false;
    const MediumPreset* medium = nullptr; // null: plain size
    std::int64_t clusterBytes = 0; // 0: the medium's usual unit
    bool splitLarge = false;
    bool keepOrder = false;
    bool balance = false;
    bool force = false;
    bool manifest = false;
    bool replan = false;
    bool oneFileSystem = false;
    std::vector<std::string> exclude;
    bool hardLinks = false;
    bool images = false;
    std::optional<std::string> label;
    // Copy's --volume only. These numbers go to the copy job and leave the plan as it is, but they
    // turn manifest on, and that does affect the plan.
    std::vector<int> volumes;
    std::string drive; // burn
    std::string image; // burn --image
    /// burn's --volume: the plan stays the one without it, so that each volume is the same.
    std::vector<int> burnVolumes;
};

// Ends the process with code 2 and does not return, so code after a failed check can rely on the
// checked condition. std::exit does not unwind the stack, so destructors of the callers' local
// objects do not run.
[[noreturn]] void UsageError(const std::string& message)
{
    std::cerr << "splitmere-cli: " << message << " (see splitmere-cli --help)\n";
    std::exit(ExitUsage);
}

std::optional<double> ParseSize(const std::string& text)
{
    // Plain decimal digits with at most one '.': no sign, blank, exponent, hex or inf.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The last test asks for at least one digit, which turns away both "." and the empty text.
    // "4.7", "5." and ".5" pass, while "1.2.3" fails on its second point and "-1" on its sign.
    if (std::count(text.begin(), text.end(), '.') > 1
        || !std::all_of(text.begin(), text.end(), [&](char c) { return isDigit(c) || c == '.'; })
        || std::none_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // strtod follows LC_NUMERIC, which stays "C" here, so the decimal point is always '.'.
    const double value = std::strtod(text.c_str(), &end);
    // A long enough run of digits passes the test above and still overflows a double; strtod then
    // sets errno, which is why errno is cleared before the call.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// burn's own options; false for every other word.
template <typename Value> bool TakeBurnOption(Arguments& args, const std::string& word, Value value)
{
    // value is called only inside a branch that matched, because calling it moves the parser on to
    // the next word. Calling it before the comparison would swallow a word that belongs to another
    // option.
    if (word == "--drive") {
        args.drive = value();
    } else if (word == "--image") {
        args.image = value();
    } else if (word == "--volume") {
        const std::optional<std::vector<int>> volumes = ParseVolumeList(value());
        if (!volumes)
            UsageError("--volume needs folder numbers, for example 2 or 2,5");
        // Appended and not assigned, so "--volume 2 --volume 5" asks for the same volumes as
        // "--volume 2,5".
        args.burnVolumes.insert(args.burnVolumes.end(), volumes->begin(), volumes->end());
    } else {
        return false;
    }
    return true;
}

// --images (plan and copy) and --label (copy); false for every other word.
template <typename Value>
bool TakeImageOption(Arguments& args, const std::string& word, Value value)
{
    // The command is part of the test, so --label after plan, or --images after burn, returns
    // false here and ends as an unknown option.
    if (word == "--images" && (args.command == "plan" || args.command == "copy"))
        args.images = true;
    else if (word == "--label" && args.command == "copy")
        args.label = value();
    else
        return false;
    return true;
}

// The plan's switches, taken by every command that plans; false for every other word.
bool TakePlanSwitch(Arguments& args, const std::string& word)
{
    // Each row ties a word to the bool field it sets, through a pointer to member. A new plain
    // switch needs a row here, the array's size raised and a field in Arguments.
    const std::array<std::pair<const char*, bool Arguments::*>, 5> switches { {
        { "--split-large", &Arguments::splitLarge },
        { "--manifest", &Arguments::manifest },
        { "--keep-order", &Arguments::keepOrder },
        { "--balance", &Arguments::balance },
        { "--hard-links", &Arguments::hardLinks },
    } };
    for (const auto& [name, field] : switches) {
        if (word == name) {
            args.*field = true;
            return true;
        }
    }
    return false;
}

// Whether burn's arguments name an image, which needs no SOURCE.
bool BurnsAnImage(const Arguments& args)
{
    // Checked first because burning a plan and burning an image both need a drive. ParseArguments
    // calls this for every burn, so BurnCommand can count on a drive address.
    if (args.drive.empty())
        UsageError("burn needs --drive ADDRESS, a drive \"drives\" lists");
    if (args.image.empty())
        return false;
    // A SOURCE or a volume number would have no effect on a finished image, so it is refused and
    // not silently dropped.
    if (!args.positional.empty() || !args.burnVolumes.empty())
        UsageError("burn --image burns the image as it is, without SOURCE or --volume");
    return true;
}

// An image holds its manifest; the images are written whole, and only they take a label.
void CheckImageOptions(Arguments& args)
{
    // This changes the arguments as well as checking them. It has to happen before the survey,
    // which passes manifest on to the scan and the plan.
    if (args.images)
        args.manifest = true;
    if (args.images && !args.volumes.empty())
        UsageError("--images writes every image; --volume copies numbered folders again");
    // An empty label still counts as given, because the test is on the optional and not on its
    // text.
    if (args.label && !args.images)
        UsageError("--label names the volumes of --images");
}

// Works in three steps: help and version end the process first, then one pass takes each word with
// its value, then the checks that involve several options run on the finished result. Those checks
// come last so that the order of the options does not matter.
Arguments ParseArguments(int argc, char** argv)
{
    Arguments args;
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty())
        UsageError("no command given");
    // After "--" every word is a path, even one that reads like an option.
    const auto options = std::find(words.begin(), words.end(), "--");
    // Help wins over every later error, even an unknown command, because nothing has been checked
    // yet. A word after "--" is not searched, so a folder named "-h" can be given as a path.
    if (std::find(words.begin(), options, "--help") != options
        || std::find(words.begin(), options, "-h") != options) {
        std::cout << HelpText;
        std::exit(0);
    }
    if (std::find(words.begin(), words.end(), "--version") != words.end()) {
        std::cout << "splitmere-cli " << Version << '\n';
        std::exit(0);
    }
    // The command has to be the first word, since the option tests in the loop depend on it.
    args.command = words[0];
    // drives and verify are not in the list because main handles them before it calls this
    // function.
    constexpr std::array commands { "survey", "plan", "copy", "burn" };
    if (std::find(commands.begin(), commands.end(), args.command) == commands.end())
        UsageError("unknown command \"" + args.command + "\"");
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Takes the word after the current one and advances i past it, so each call uses up one
        // word. An option must call it once at most. The reference it returns stays valid because
        // words is not changed after it is built.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= words.size())
                UsageError(word + " needs a value");
            return words[++i];
        };
        // The next word is passed as a pointer, null at the end of the line, and i moves only when
        // the option was taken. This test names no command, so every command that reaches this
        // parser accepts exclusions.
        if (TakeExcludeOption(word, i + 1 < words.size() ? &words[i + 1] : nullptr, args.exclude)) {
            ++i;
        } else if (word == "--size" && args.command != "survey") {
            args.size = ParseSize(value());
            if (!args.size)
                UsageError("--size needs a number, for example 650 or 4.7");
            // Applies to the number as written, before any unit: "--size 0.5 --unit GB" is refused
            // although half a gigabyte is far more than 1 MB.
            if (*args.size < 1)
                UsageError("--size must be at least 1");
        } else if (word == "--sizes" && args.command != "survey") {
            args.sizes = ReadSizesOption(value());
        } else if (word == "--unit" && args.command != "survey") {
            args.unitGiven = true;
            const std::string& unit = value();
            if (unit == "MB" || unit == "mb")
                args.unit = SizeUnit::MB;
            else if (unit == "GB" || unit == "gb")
                args.unit = SizeUnit::GB;
            else if (unit == "TB" || unit == "tb")
                args.unit = SizeUnit::TB;
            else
                UsageError("--unit must be MB, GB or TB");
        } else if (word == "--medium" && args.command != "survey") {
            args.medium = FindMediumPreset(value());
            // words[i] is the value here and not the option, because value() has already advanced
            // i; word still refers to "--medium".
            if (!args.medium)
                UsageError("unknown medium \"" + words[i] + "\"");
        } else if (word == "--cluster" && args.command != "survey") {
            const std::optional<double> bytes = ParseSize(value());
            // The upper bound is tested before the cast, so a huge number cannot overflow the
            // 64-bit integer. 4096 passes, 4096.5 fails the floor test, and 5000 is left to
            // ValidClusterBytes.
            if (!bytes || *bytes > 32 * 1024 * 1024 || *bytes != std::floor(*bytes)
                || !ValidClusterBytes(static_cast<std::int64_t>(*bytes)))
                UsageError("--cluster needs a power of two from 512 to 33554432");
            args.clusterBytes = static_cast<std::int64_t>(*bytes);
        } else if ((args.command != "survey" && TakePlanSwitch(args, word))
            || (args.command == "burn" && TakeBurnOption(args, word, value))
            || TakeImageOption(args, word, value)) {
            // The helpers have stored the option and moved i past its value where it had one, so
            // nothing is left to do. Their order matters: burn's switches and its own options are
            // tried before the image options.
            continue;
        } else if (word == "--force" && args.command == "copy") {
            args.force = true;
        } else if (word == "--tsv" && args.command == "plan") {
            args.tsv = true;
        } else if (word == "--listing" && args.command == "survey") {
            args.listing = true;
        } else if (word == "--one-file-system") {
            args.oneFileSystem = true;
        } else if (word == "--replan" && args.command == "copy") {
            args.replan = true;
        } else if (word == "--volume" && args.command == "copy") {
            const std::optional<std::vector<int>> volumes = ParseVolumeList(value());
            if (!volumes)
                UsageError("--volume needs folder numbers, for example 2 or 2,5");
            args.volumes.insert(args.volumes.end(), volumes->begin(), volumes->end());
        } else if (word == "--") {
            // Everything after "--" is taken at once, so "copy -- -a -b" gives the two paths "-a"
            // and "-b".
            args.positional.insert(args.positional.end(), words.begin() + i + 1, words.end());
            break;
        } else if (word.size() > 1 && word[0] == '-') {
            // An option that exists but belongs to another command lands here too, such as --tsv
            // with copy, because the tests above include the command. A single "-" is one
            // character long and is taken as a path.
            UsageError("unknown option \"" + word + "\" for " + args.command);
        } else {
            args.positional.push_back(word);
        }
    }
    // Copying a volume again checks it against its manifest before and after.
    if (!args.volumes.empty())
        args.manifest = true;
    // An image burn returns before the count of paths is checked, since it has no SOURCE and the
    // check would refuse it.
    if (args.command == "burn" && BurnsAnImage(args))
        return args;
    CheckImageOptions(args);
    // Only a copy takes two paths. The same number tells the last check below whether there is a
    // DEST to read a medium from.
    const std::size_t wanted = args.command == "copy" ? 2 : 1;
    if (args.positional.size() != wanted)
        UsageError(args.command + (wanted == 2 ? " needs SOURCE and DEST" : " needs one SOURCE"));
    if (args.keepOrder && args.balance)
        UsageError("--keep-order and --balance are two ways to fill the folders; choose one");
    // A given unit counts like a given size here, so "--unit GB" on its own is passed on as a
    // conflict with --sizes.
    if (const std::string problem
        = SizesProblem(args.sizes, args.size || args.unitGiven, args.balance, args.medium);
        !problem.empty())
        UsageError(problem);
    if (args.medium && args.medium->kind == MediumKind::SameAsDestination && wanted != 2)
        UsageError("--medium destination needs a copy's DEST");
    return args;
}

// Keeps the sorted listing and the scan's totals together, as the plan needs both. PlanSplit takes
// a pointer to the hard links in result, so the Survey must stay alive while the plan is made.
struct Survey
{
    DirectoryListing listing;
    ScanResult result;
};

Survey SurveySource(const std::string& source, const Arguments& args)
{
    // The window walks whatever the box names; a script's mistyped path must not read as an
    // empty tree.
    if (!OpenDirectoryPath(source.empty() ? "/" : source).valid())
        UsageError("cannot read the folder " + EscapeCell(source) + ": " + std::strerror(errno));
    Survey s;
    ScanOptions options;
    // Reads manifest after ParseArguments has settled it, so a survey for --images or for copy's
    // --volume gets this option although the user did not name --manifest.
    options.manifestBytes = args.manifest;
    options.oneFileSystem = args.oneFileSystem;
    options.exclusion = Exclusion(args.exclude);
    options.hardLinks = args.hardLinks;
    s.result = ScanFolder(source, s.listing, options);
    // Runs after the walk has filled the listing, and before RunSurvey, RunPlan or PlanSplit reads
    // it.
    SplitSession::finishSurvey(s.listing);
    return s;
}

/// The table shows the plan's rows, so a run stays where it was made.
struct PlanRun
{
    PlanRun() = default;
    PlanRun(const PlanRun&) = delete;
    PlanRun& operator=(const PlanRun&) = delete;

    // session.plan fills the table in place together with the plan. The object is therefore
    // created empty by the caller and handed to PlanSplit by reference, since the deleted copy
    // also leaves it without a move.
    AllocationTable table;
    std::shared_ptr<const Plan> plan;
    std::string estimate;
};

// Fills p from a finished survey. The split size has three sources in this order: --size, then
// what the chosen disc holds, then the default for the survey's total. A medium that is no disc
// leaves the first or last of these in force.
void PlanSplit(PlanRun& p, const Survey& s, const Arguments& args, const SplitSession& session)
{
    const std::int64_t total = s.result.totals.TotalSize;
    double splitSize = args.size ? *args.size : DefaultSplitSize(total);
    PlanTarget target;
    target.splitLarge = args.splitLarge;
    target.keepOrder = args.keepOrder;
    target.balance = args.balance;
    // From here on the target repeats how the survey was made: its depth, root, file system limit
    // and exclusions come from the survey's result and not from the arguments, so that the plan
    // describes the same tree that was walked.
    target.maxDepth = s.result.totals.MaxDepth;
    target.sourceIdentity = s.result.root;
    target.oneFileSystem = s.result.oneFileSystem;
    target.exclude = s.result.exclude;
    target.hardLinks = args.hardLinks;
    target.links = &s.result.hardLinks;
    // An empty list here means one split size for every folder.
    target.volumeSizes = args.sizes.sizes;
    target.images = args.images;
    if (args.medium) {
        // A disc sets the split size to what it holds unless the user gave one.
        if (const std::optional<double> disc = DiscSplitSizeFor(args.medium->kind, args.unit);
            disc && !args.size)
            splitSize = *disc;
        // positional[1] is DEST, which only a copy has. ParseArguments turns "--medium
        // destination" away from every other command, so the index is valid for it.
        if (PlansForDestination(args.medium->kind)) {
            target.destination = DestinationMediumFor(args.medium->kind, args.positional[1]);
            if (!target.destination.ok)
                UsageError(
                    "cannot read the destination's file system: " + target.destination.error);
        }
        target.mediumKind = args.medium->kind;
        target.clusterBytes = args.clusterBytes;
    }
    // The plan is built through a pointer that may write to it and then handed over as const, so
    // nobody who gets it from PlanRun can change it while the table shows its rows.
    auto plan = std::make_shared<Plan>();
    // One call produces all three parts: the return value is the estimate line, while the table
    // and the plan are filled through their references.
    p.estimate = session.plan(s.listing, s.result.rootPath, total, splitSize, args.unit, p.table,
        *plan, target, args.manifest);
    p.plan = std::move(plan);
}

// What the plan's options say, on stderr so that the table's output keeps its form.
void ReportPlanNote(const Plan& plan, const SplitSession& session)
{
    if (const std::string note = PlanOptionNote(plan, session.settings().decimalSeparator);
        !note.empty())
        std::cerr << note << '\n';
}

// Folders a walk after the survey could not read, one line each; the work goes on without them.
void ReportUnreadable(const std::vector<UnreadableFolder>& folders, const char* purpose)
{
    // An empty path is printed as "./", since the line would otherwise begin with a bare colon and
    // name no folder.
    for (const UnreadableFolder& folder : folders)
        std::cerr << EscapeCell(folder.path.empty() ? std::string("./") : folder.path)
                  << ": could not be read to " << purpose << " (" << folder.error << ")\n";
}

// pieces adds the fifth column, the piece kind of each row (--split-large).
void PrintTable(const AllocationTable& table, bool tsv, const Plan* pieces = nullptr)
{
    // The default null for pieces leaves the fifth column out. The columns form is for people, the
    // other one for scripts.
    std::cout << TableText(table, tsv ? TableForm::Tsv : TableForm::Columns, pieces);
}

int RunSurvey(const Arguments& args, const SplitSession& session)
{
    const Survey s = SurveySource(args.positional[0], args);
    const SurveyTotals& t = s.result.totals;
    const std::string& separator = session.settings().decimalSeparator;
    std::cout << "Directories: " << t.FolderCount << "\nFiles: " << t.FileCount
              << "\nTotal Size: " << FormatSize(t.TotalSize, separator) << '\n';
    // The notes go to stdout after the three fixed lines, so a script can read those by position
    // whether or not notes follow.
    for (const std::string& note : SurveyNotes(s.result.unreadableCount(),
             s.result.foldersPastDepthLimit, s.result.foldersOnOtherFileSystems))
        std::cout << note << '\n';
    if (const std::string note = LeftOutNote(
            s.result.leftOutEntries, s.result.leftOutFiles, s.result.leftOutBytes, separator);
        !note.empty())
        std::cout << note << '\n';
    if (args.listing) {
        // One entry per line with the path escaped, so a newline in a folder's name cannot split
        // its line in two.
        for (std::size_t i = 0; i < s.listing.count(); ++i) {
            const ListingEntry e = s.listing.entry(i);
            std::cout << EscapeCell(e.path) << ' ' << e.bytes << '\n';
        }
    }
    return 0;
}

int RunPlan(const Arguments& args, const SplitSession& session)
{
    const Survey s = SurveySource(args.positional[0], args);
    PlanRun p;
    PlanSplit(p, s, args, session);
    // Reported before the table is printed. These are the folders that could not be read while the
    // plan was made; the loop at the end reports the ones from the survey.
    ReportUnreadable(p.plan->unreadable, "split it");
    std::cout << p.estimate << '\n';
    ReportPlanNote(*p.plan, session);
    // The plan is passed only when both switches are on: --split-large without --tsv still prints
    // the table, but without the piece kinds.
    PrintTable(p.table, args.tsv, args.splitLarge && args.tsv ? p.plan.get() : nullptr);
    // A folder that could not be read counts only what was read: said beside the table, which
    // keeps its format.
    for (std::size_t i = 0; i < s.listing.count(); ++i) {
        const ListingEntry e = s.listing.entry(i);
        if (e.unreadable)
            std::cerr << "unreadable: " << EscapeCell(e.path) << '\n';
    }
    return 0;
}

// Returns true when the whole path exists as folders at the end, whether they were made here or
// were there before. Folders made before a failure are left in place.
bool MakeFolders(const std::string& path)
{
    // Like mkdir -p: every missing parent in turn, one component at a time so that a path of any
    // length works.
    Fd dir(::open(!path.empty() && path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // pos moves past one slash each round, so repeated and trailing slashes give empty parts that
    // are skipped. "/a//b/" starts at "/" and yields "", "a", "" and "b": two folders are made.
    for (std::size_t pos = 0; dir.valid() && pos < path.size();) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") {
            // A name that exists already is accepted here even if it is a file; opening it as a
            // directory on the next line then fails, which ends the loop and returns false.
            if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
            // The new folder is opened relative to the old one before the assignment replaces it,
            // so each step needs only a single name and the full path is not looked up again.
            dir = Fd(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        pos = end + 1;
    }
    return dir.valid();
}

// Ctrl-C and SIGTERM end a copy through its cancel path: the file in hand is dropped, nothing is
// left half-written, and each folder gets its own mode.
std::atomic<bool> interrupted { false };

// Does nothing but set the flag, because a signal handler may not safely allocate, lock or print.
// A second signal sets it again and changes nothing.
void Interrupt(int) { interrupted.store(true); }

void CancelOnSignals()
{
    // Zeroed, so no flags are set. Without SA_RESTART, a system call that blocks can return early
    // with EINTR when one of these signals arrives.
    struct sigaction action = {};
    action.sa_handler = Interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Goes from the cheap checks to the costly ones and changes nothing at DEST until the path and the
// names have passed: paths first, then survey and plan, then names, and only then the folder, the
// index check and the copy. Keep that order when adding a check, so that a refusal comes before
// any writing.
int CopyCommand(const Arguments& args, const SplitSession& session)
{
    const std::string& source = args.positional[0];
    const std::string& destination = args.positional[1];
    // Refused before the walk: a refusal must not wait for a whole survey.
    if (const std::string_view refusal = RefusalText(CheckDestination(source, destination));
        !refusal.empty()) {
        std::cerr << refusal << '\n';
        return ExitUsage;
    }
    const Survey s = SurveySource(source, args);
    PlanRun p;
    PlanSplit(p, s, args, session);
    const Plan& plan = *p.plan;
    ReportUnreadable(plan.unreadable, "split it");
    ReportPlanNote(plan, session);
    // Brings back everything the rest of the function decides on: a second verdict on the
    // destination, the names, the index check and the copy job itself. It needs the finished plan,
    // so it cannot move up to the first check.
    Preparation prepared = Prepare(plan, destination);
    if (const std::string_view refusal = RefusalText(prepared.verdict); !refusal.empty()) {
        std::cerr << refusal << '\n';
        return ExitUsage;
    }
    // Names the target cannot store would be lost or renamed by the copy: list them first.
    const NameCheckResult& names = prepared.names;
    ReportUnreadable(names.unreadable, "check its names");
    // The names are listed even with --force; that switch only skips the return below, so the user
    // still sees what will be affected.
    for (const NameProblem& problem : names.problems)
        std::cerr << EscapeCell(problem.path) << ": " << NameProblemText(problem) << '\n';
    if (!names.problems.empty() && !args.force) {
        std::cerr << "splitmere-cli: " << names.problems.size()
                  << (args.images ? " names would not read the same on a disc reader without "
                                    "Rock Ridge; rename them or use --force\n"
                                  : " names cannot be stored on the target; rename them or use "
                                    "--force\n");
        return ExitUsage;
    }
    // Made only after the refusals above, so that a refused name leaves no empty folder behind.
    if (!MakeFolders(destination)) {
        std::cerr << "splitmere-cli: cannot create the destination folder "
                  << EscapeCell(destination) << ": " << std::strerror(errno) << '\n';
        return ExitUsage;
    }

    const std::string& separator = session.settings().decimalSeparator;
    DestinationCopy& job = prepared.copy;
    // Set before the job is used for images, totals or copying, all of which read it. An empty
    // list asks for no particular folders.
    job.volumes = args.volumes;
    const IndexCheck& index = prepared.index;
    // An index that differs from this plan stops the copy before any row is written, and --replan
    // lets it through.
    if (!index.difference.empty() && !args.replan) {
        std::cerr << "splitmere-cli: " << EscapeCell(destination)
                  << " holds the index of another plan (" << EscapeCell(index.difference)
                  << "): copy with --replan to put this plan there anyway\n";
        return ExitUsage;
    }
    if (args.images) {
        // Until this call, Ctrl-C during the survey simply ends the process. From here on it only
        // sets the flag that the image writer is given.
        CancelOnSignals();
        return WriteImagesCommand(
            ImagesOfPlan(plan, job, args.label.value_or(std::string())), separator, &interrupted);
    }
    for (const std::int64_t folder : index.overfilled)
        std::cerr << "splitmere-cli: " << FolderLabel(folder) << OverfilledText << '\n';
    // Summed once before the copy starts and constant after that, so the progress line measures
    // against a fixed total.
    const std::atomic<std::int64_t> totalBytes { CopyTotalBytes(job.rowsToCopy()) };

    // Declared before progress, which reads it from outside the copy; locals are destroyed in
    // reverse order, so progress goes first.
    CopyLive live;
    CancelOnSignals();
    ProgressLine progress(live, totalBytes, separator, "file", "files");
    // Shared by the copy's callback and the loop over unreached rows, so both print in the same
    // form. The result goes to stdout and the reason to stderr, each flushed at once so that the
    // two streams keep their order.
    auto report = [&](const CopyOutcome& outcome) {
        std::cout << EscapeCell(ResultText(outcome)) << std::endl;
        if (!outcome.reason.empty())
            std::cerr << EscapeCell(outcome.path) << ": " << outcome.reason << std::endl;
    };
    const CopyReport result = RunCopy(
        job, { [&](int, const CopyOutcome& outcome) { report(outcome); }, &live }, &interrupted);
    // Ends the progress output before anything else is printed, as its line would otherwise mix
    // with the messages.
    progress.stop();
    for (const VolumeWithoutManifest& volume : result.withoutManifest)
        std::cerr << NoManifestText(volume.volume, volume.failedRows) << '\n';
    // A stop returns before the verification, removal and index messages, and always gives 1, even
    // if every row copied so far went well.
    if (result.cancelled) {
        // The rows the stop kept the copy from reaching say so too.
        for (const auto& [row, outcome] : result.unreached)
            report(outcome);
        std::cerr << "splitmere-cli: the copy was stopped; run it again to finish it\n";
        return ExitFailure;
    }
    // Tested first because the report is optional and is not there after every copy.
    if (result.verified)
        std::cout << VerifyReportText(*result.verified) << std::flush;
    for (const std::string& problem : result.removalProblems)
        std::cerr << "splitmere-cli: cannot clear " << EscapeCell(problem) << '\n';
    if (!result.indexProblem.empty())
        std::cerr << "splitmere-cli: " << result.indexProblem << '\n';
    // anyFailed alone decides the code at this point; the messages printed just above do not
    // change it here.
    return result.anyFailed ? ExitFailure : 0;
}

int BurnCommand(const Arguments& args, const SplitSession& session)
{
    CancelOnSignals();
    const std::string& separator = session.settings().decimalSeparator;
    // An image is burned as it is, so this path skips the survey and the plan. ParseArguments has
    // made sure that neither a SOURCE nor a volume list came with it.
    if (!args.image.empty())
        return BurnImageCommand(args.drive, args.image, &interrupted, separator);
    const Survey s = SurveySource(args.positional[0], args);
    PlanRun p;
    PlanSplit(p, s, args, session);
    ReportUnreadable(p.plan->unreadable, "split it");
    ReportPlanNote(*p.plan, session);
    // Gets the full plan and the volume numbers apart, so "--volume 2" burns the same second
    // volume that a burn of all volumes would.
    return BurnPlanCommand(*p.plan, args.drive, args.burnVolumes, &interrupted, separator);
}

} // namespace

int main(int argc, char** argv)
{
    PrepareProcess();
    // The locale the environment names decides the decimal separator and the collation, as in
    // the window, even when the C library lacks it; numbers on the command line are parsed in "C".
    const SplitSession session(LocaleSettingsFromEnvironment());
    try {
        // Tested before ParseArguments, which would refuse both words as unknown commands. With no
        // further words the two pointers are equal and the list is empty.
        if (argc > 1 && std::string_view(argv[1]) == "drives")
            return DrivesCommand(std::vector<std::string>(argv + 2, argv + argc), HelpText);
        if (argc > 1 && std::string_view(argv[1]) == "verify")
            return VerifyCommand(std::vector<std::string>(argv + 2, argv + argc), HelpText,
                session.settings().decimalSeparator);
        // Returns only for a complete call; help, version and usage errors end the process inside
        // it.
        const Arguments args = ParseArguments(argc, argv);
        if (args.command == "survey")
            return RunSurvey(args, session);
        if (args.command == "plan")
            return RunPlan(args, session);
        if (args.command == "burn")
            return BurnCommand(args, session);
        // Only copy is left at this point, since the parser accepts four commands and three have
        // been handled.
        return CopyCommand(args, session);
    } catch (const std::exception& error) {
        // Turns an exception from any command into a message and code 1, so a script sees an
        // ordinary failure and not an abort.
        std::cerr << "splitmere-cli: stopped by an unexpected error: " << error.what() << '\n';
        return ExitFailure;
    }
}
