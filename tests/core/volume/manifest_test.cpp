// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/manifest.h"

#include "core/fs/fd.h"
#include "core/volume/sha256.h"
#include "support/copyfixture.h"
#include "support/shell.h"
#include "volumefixture.h"

#include <cctype>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

// Names a one-line list cannot carry as they are, and names it can that look like it could not.
const std::vector<std::string> OddNames = {
    "plain.txt",
    "two  spaces and a trailing one ",
    "back\\slash",
    "new\nline",
    "carriage\rreturn",
    "ends in cr\r",
    "\\n is not a newline",
    "not utf-8 \xff\xfe\x80",
    "*starts with a star",
    " starts with a space",
    "#hash",
};

} // namespace

TEST(Sha256, MatchesKnownDigestsFedInAnyPieces)
{
    struct Case
    {
        const char* name;
        std::string input;
        const char* hex;
    };
    // The third input is 56 bytes long. With the padding byte and the 8-byte length it needs 65,
    // one more than a block of 64, so finish() has to hash a second block.
    const Case cases[] = {
        { "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    };
    // One hasher serves all cases and the zeros further down, so state left behind by one digest
    // would spoil the next.
    Sha256 hasher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hasher.update(c.input.data(), c.input.size());
        EXPECT_EQ(HexOf(hasher.finish()), c.hex);
        // Byte by byte, after a finish: the hasher starts afresh.
        for (char byte : c.input)
            hasher.update(&byte, 1);
        EXPECT_EQ(HexOf(hasher.finish()), c.hex);
        std::string upper = c.hex;
        for (char& digit : upper)
            digit = static_cast<char>(std::toupper(digit));
        ASSERT_TRUE(DigestFromHex(upper));
        EXPECT_EQ(HexOf(*DigestFromHex(upper)), c.hex);
        // Without its first digit the text has 63 digits and is refused for its length. The "g" on
        // the next line brings it back to 64, so there only the digit check can refuse it.
        EXPECT_FALSE(DigestFromHex(upper.substr(1)));
        EXPECT_FALSE(DigestFromHex(upper.substr(1) + "g"));
    }
    // A hole read back as zeros hashes like the zeros written out.
    const std::string zeros(200000, '\0');
    // The leading byte shifts the zeros off the block boundary. 200000 is exactly 3125 blocks of
    // 64, but after the "x" the first 63 zeros fill up a started block and one zero is left over
    // at the end, so updateZeros must handle both partial blocks.
    hasher.update("x", 1);
    hasher.update(zeros.data(), zeros.size());
    const Sha256Digest written = hasher.finish();
    hasher.update("x", 1);
    hasher.updateZeros(static_cast<std::int64_t>(zeros.size()));
    EXPECT_EQ(hasher.finish(), written);
}

TEST(ManifestBuilder, ListsEachPathOnceInPathOrderWithItsLatestDigest)
{
    Sha256Digest first {}, second {}, other {};
    first[0] = 1;
    second[0] = 2;
    other[0] = 3;
    ManifestBuilder builder;
    EXPECT_TRUE(builder.empty());
    builder.add("sub/b", first);
    builder.add("a", other);
    builder.add("sub/b", second); // written anew
    builder.add("sub", other);
    builder.add("a", first);
    // Five adds leave three entries. "a" went from other to first and "sub/b" from first to
    // second, so the later add wins whichever digest is larger. "sub" sorts before "sub/b" because
    // it is a prefix of it.
    const std::vector<ManifestEntry> expected
        = { { "a", first }, { "sub", other }, { "sub/b", second } };
    EXPECT_EQ(builder.entries(), expected);
}

// The size is worked out from names alone in two ways, by ManifestBytes over full paths and by
// ManifestBytesOf over one tally per folder, and both must equal the size of the file written. The
// same file is then read by two independent readers, sha256sum and ReadManifest.
TEST(Manifest, Sha256sumChecksATreeOfOddNamesAndTheSizeIsKnownBeforehand)
{
    TempDir dir;
    const std::string volume = dir / "Directory 1";
    MakeDirs(volume);
    // Every odd name at the top, and below folders whose own names are odd.
    const std::vector<std::string> folders
        = { "", "sub dir/", "back\\slash dir/", "nl\ndir/deeper/" };
    // Four folders times eleven names make 44 paths, and the counts below are all held against
    // this list.
    std::vector<std::string> paths;
    std::map<std::string, ManifestFolderTally> tallies;
    for (const std::string& folder : folders) {
        MakeDirs(volume + "/" + folder);
        for (const std::string& name : OddNames) {
            // Each file holds its own relative path, so no two digests are alike and a manifest
            // that paired a digest with the wrong name would fail the check.
            WriteFile(volume + "/" + folder + name, folder + name);
            paths.push_back(folder + name);
            // The tally sees the bare name only. "plain.txt" needs no escape by itself but does
            // below "back\slash dir/", so the sum comes out right only if ManifestBytesOf takes
            // the folder's own characters into account for each file in it.
            tallies[folder].addFile(name);
        }
    }
    std::int64_t tallied = 0;
    for (const auto& [folder, tally] : tallies)
        tallied += ManifestBytesOf(folder, tally);

    const std::vector<ManifestEntry> written = WriteManifestFor(volume);
    ASSERT_EQ(written.size(), paths.size());
    struct stat st;
    ASSERT_EQ(::stat((volume + "/" + std::string(ManifestFileName)).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, ManifestBytes(paths));
    EXPECT_EQ(st.st_size, tallied);
    EXPECT_TRUE(Leftovers(volume).empty());

    // The paths in the manifest are relative to the volume, hence the cd. LC_ALL=C keeps the "OK"
    // that is counted below untranslated, and --strict turns a badly formed line into a failing
    // exit code instead of a mere warning.
    const ShellOutcome checked
        = RunShell("cd '" + volume + "' && LC_ALL=C sha256sum --check --strict SPLITMERE.SHA256");
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    const std::string& out = checked.out;
    // The exit code alone would not show a file left out of the manifest, so the confirmed lines
    // are counted too. sha256sum escapes a newline in a name, so each file gives one line.
    std::size_t confirmed = 0;
    for (std::size_t at = 0; (at = out.find(": OK\n", at)) != std::string::npos; ++at)
        ++confirmed;
    EXPECT_EQ(confirmed, paths.size()) << out;

    // And this program reads back exactly what it wrote.
    Fd volumeDir = OpenDirectoryPath(volume);
    const ManifestRead read = ReadManifest(volumeDir.get());
    ASSERT_EQ(read.status, ManifestRead::Status::Read) << read.message;
    EXPECT_EQ(read.entries, written);

    // A changed byte is what sha256sum reports too: the manifest holds the real digests.
    FlipBit(volume + "/nl\ndir/deeper/plain.txt", 0);
    // Exit code 1 is what sha256sum gives when a digest does not match. Only the code is looked
    // at, so the locale does not matter here.
    EXPECT_EQ(
        RunShell("cd '" + volume + "' && sha256sum --check --quiet SPLITMERE.SHA256").exitCode, 1);
}

TEST(Manifest, ReadsWhatSha256sumAcceptsAndRefusesTheRest)
{
    // Sixty-four times "a" is valid hex though it is no real file's digest; parsing looks at the
    // form of a line and opens no file.
    const std::string hash(64, 'a');
    struct Case
    {
        const char* name;
        std::string text;
        bool ok;
        std::vector<std::string> paths;
    };
    // In "escaped" the backslash before the hash turns escapes on: the two backslashes become one,
    // and the written \n and \r become a newline and a carriage return. A "." part is kept as it
    // stands, while ".." is refused even behind a leading folder. Comment lines are skipped, but
    // blank ones are refused.
    const Case cases[] = {
        { "empty", "", true, {} },
        { "text and binary markers, upper case, CR LF",
            hash + "  a b\n" + std::string(64, 'F') + " *c\r\n", true, { "a b", "c" } },
        { "escaped", "\\" + hash + "  x\\\\y\\nz\\r\n", true, { "x\\y\nz\r" } },
        { "no newline at the end", hash + "  a", true, { "a" } },
        { "nested with a dot part", hash + "  ./a/b\n", true, { "./a/b" } },
        { "one space", hash + " a\n", false, {} },
        { "short hash", hash.substr(1) + "  a\n", false, {} },
        { "not hex", std::string(64, 'g') + "  a\n", false, {} },
        { "no name", hash + "  \n", false, {} },
        { "unknown escape", "\\" + hash + "  a\\t\n", false, {} },
        { "trailing backslash", "\\" + hash + "  a\\\n", false, {} },
        { "absolute", hash + "  /etc/passwd\n", false, {} },
        { "climbs out", hash + "  a/../../b\n", false, {} },
        { "repeated", hash + "  a\n" + hash + "  a\n", false, {} },
        { "comment line", "# made by hand\n" + hash + "  a\n", true, { "a" } },
        { "blank line", hash + "  a\n\n", false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ManifestRead read = ParseManifest(c.text);
        EXPECT_EQ(read.status == ManifestRead::Status::Read, c.ok) << read.message;
        std::vector<std::string> paths;
        for (const ManifestEntry& entry : read.entries)
            paths.push_back(entry.path);
        // A refused text must yield no entries at all, even when good lines came before the bad
        // one, as in "repeated" and "blank line".
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(Manifest, ARowWhoseTopNameIsTheManifestsFails)
{
    TempDir dir;
    const std::string withFile = dir / "with file", withFolder = dir / "with folder";
    MakeDirs(withFile);
    // The name differs in case from the manifest's, so the root-files case below also checks that
    // case is ignored.
    WriteFile(withFile + "/Splitmere.sha256", "mine");
    MakeDirs(withFolder + "/SPLITMERE.SHA256");
    // The cases carry bare descriptors taken from these two objects, so both must stay in scope
    // until the loop is done.
    const Fd fileSource = OpenDirectoryPath(withFile), folderSource = OpenDirectoryPath(withFolder);
    struct Case
    {
        const char* name;
        int source;
        std::string groupPath;
        bool rootRow;
        bool clash;
    };
    // For a group, the first part of its path decides, and it must match as a whole:
    // "SPLITMERE.SHA2566/" passes. For the root files, what lies in the source decides, and there
    // only a file so named clashes; a folder of that name is not among the files the row copies.
    const Case cases[] = {
        { "group named so", folderSource.get(), "SPLITMERE.SHA256/", false, true },
        { "in another case, with sub-folders", folderSource.get(), "splitmere.SHA256/a/", false,
            true },
        { "deeper down is no clash", folderSource.get(), "photos/SPLITMERE.SHA256/", false, false },
        { "longer name", folderSource.get(), "SPLITMERE.SHA2566/", false, false },
        { "root files hold one", fileSource.get(), "", true, true },
        { "root files beside a folder so named", folderSource.get(), "", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reason = ManifestClashReason(c.source, c.groupPath, c.rootRow);
        EXPECT_EQ(!reason.empty(), c.clash) << reason;
    }
}

// A manifest is read as it comes, not whole: a line refused names its number, also past the
// reader's buffer, and a line no copy can write ends the read there.
TEST(Manifest, RefusesALineByItsNumberReadFromTextOrFile)
{
    const std::string hash(64, 'a');
    auto line = [&](const std::string& path) { return hash + "  " + path + "\n"; };
    // The longest line taken, CR LF aside, with a path that is neither short nor escaped.
    const std::string longest = hash + "  " + std::string(MaxManifestLineBytes - 66, 'p');
    struct Case
    {
        const char* name;
        std::string text;
        /// "" when read; else the message.
        std::string refused;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        { "one line without end, too long", hash + "  " + std::string(MaxManifestLineBytes, 'x'),
            "SPLITMERE.SHA256 line 1 is longer than a file's line can be", {} },
        { "too long after a comment and lines past the buffer",
            line("a") + "# note\n" + line(std::string(100000, 'b')) + line("c")
                + std::string(3 * MaxManifestLineBytes, 'y') + "\n" + line("d"),
            "SPLITMERE.SHA256 line 5 is longer than a file's line can be", {} },
        { "the longest line, CR LF", line("a") + longest + "\r\n" + line("q"), "",
            { "a", longest.substr(66), "q" } },
        { "a bad line after a long one", line(std::string(200000, 'b')) + line("c") + "junk\n",
            "SPLITMERE.SHA256 line 3 is not a SHA-256 line", {} },
        { "repeated in order", line("a") + line("b") + line("b"),
            "SPLITMERE.SHA256 line 3 repeats a file", {} },
        { "repeated out of order", line("a") + line("c") + line("b") + line("a"),
            "SPLITMERE.SHA256 line 4 repeats a file", {} },
        // The first repeat counts, even when a line further down is refused.
        { "repeated out of order, then a bad line",
            line("c") + line("a") + line("c") + line("a") + "junk\n",
            "SPLITMERE.SHA256 line 3 repeats a file", {} },
        { "out of order, kept in its order", line("b") + line("a"), "", { "b", "a" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / std::string(ManifestFileName), c.text);
        const Fd volumeDir = OpenDirectoryPath(dir.path());
        // The same bytes go through both entry points, which must agree on status, message and
        // entries; a difference would point to how the file is read in pieces.
        const std::pair<const char*, ManifestRead> reads[]
            = { { "text", ParseManifest(c.text) }, { "file", ReadManifest(volumeDir.get()) } };
        for (const auto& [from, read] : reads) {
            SCOPED_TRACE(from);
            EXPECT_EQ(read.status,
                c.refused.empty() ? ManifestRead::Status::Read : ManifestRead::Status::Invalid);
            EXPECT_EQ(read.message, c.refused);
            std::vector<std::string> paths;
            for (const ManifestEntry& entry : read.entries)
                paths.push_back(entry.path);
            EXPECT_EQ(paths, c.paths);
        }
    }
}
