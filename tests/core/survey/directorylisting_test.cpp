// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/directorylisting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

using namespace splitmere;

namespace {

// Checks a list of folder paths with their figures as it is filled, sorted, copied and cleared.
// Most order checks go through SortedFrom, which sorts the paths in a listing and reads them back
// with Paths. The result is held against lists written by hand, against the rule that a subtree is
// one unbroken run, and against PlainTreeOrder, a slow comparison that shares no code with the
// listing. The last test gives each entry figures derived from its number, so that a figure parted
// from its path shows up after sorting or copying.
std::vector<std::string> Paths(const DirectoryListing& listing)
{
    std::vector<std::string> result;
    for (std::size_t i = 0; i < listing.count(); ++i)
        result.emplace_back(listing.entry(i).path);
    return result;
}

// Appends everything before sorting is switched on, so one sort sees the whole input in the order
// given. Repeated paths stay in the result.
std::vector<std::string> SortedFrom(std::vector<std::string> input)
{
    DirectoryListing listing;
    for (const std::string& path : input)
        listing.append(path, 0);
    listing.setSorted(true);
    return Paths(listing);
}

} // namespace

TEST(DirectoryListing, OperationsAndEntryText)
{
    DirectoryListing listing;
    EXPECT_EQ(listing.count(), 0u);
    listing.append("/data/b/", 2048);
    listing.append("/data/", 100);
    listing.append("/data/a/b/", 0);
    listing.append("/data/a/", 7);
    EXPECT_EQ(listing.count(), 4u);
    EXPECT_EQ(listing.entryText(0), "/data/b/ 2048");
    EXPECT_EQ(listing.entry(1).bytes, 100);

    listing.setSorted(true);
    EXPECT_EQ(Paths(listing),
        (std::vector<std::string> { "/data/", "/data/a/", "/data/a/b/", "/data/b/" }));
    EXPECT_EQ(listing.entryText(2), "/data/a/b/ 0");
    EXPECT_EQ(listing.entry(0).bytes, 100);

    // Appends after sorting is switched off go to the end until it is switched on again.
    listing.setSorted(false);
    listing.append("/data/0/", 1);
    EXPECT_EQ(listing.entryText(4), "/data/0/ 1");
    // Switching sorting on again moves the late entry into place: /data/ comes first as the
    // parent, then 0/, because '0' (0x30) is below 'a' (0x61).
    listing.setSorted(true);
    EXPECT_EQ(listing.entryText(1), "/data/0/ 1");

    listing.clear();
    EXPECT_EQ(listing.count(), 0u);
    EXPECT_THROW(listing.entry(0), std::out_of_range);
}

TEST(DirectoryListing, SortIsATreeOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> input;
        std::vector<std::string> sorted;
    };
    // Comparing whole paths byte by byte would fail the third case: space, '!', '-' and '.' are
    // all below '/', so /r/a.b/ would come before /r/a/ and its child c/. In the second case the
    // tie between Data and data is settled at that level, which puts /r/Data/c/ before /r/data/A/
    // although a comes before c.
    const Case cases[] = {
        { "case plays no part for ordinary names",
            { "/r/Zeta/", "/r/alpha/Beta/", "/r/", "/r/alpha/" },
            { "/r/", "/r/alpha/", "/r/alpha/Beta/", "/r/Zeta/" } },
        { "siblings differing only in case keep their subtrees apart",
            { "/r/data/b/", "/r/Data/a/", "/r/data/", "/r/Data/", "/r/data/A/", "/r/Data/c/",
                "/r/" },
            { "/r/", "/r/Data/", "/r/Data/a/", "/r/Data/c/", "/r/data/", "/r/data/A/",
                "/r/data/b/" } },
        { "names below the separator and with a leading space",
            { "/r/a.b/", "/r/a/c/", "/r/a-b/", "/r/a!/", "/r/a b/", "/r/ a/", "/r/a/", "/r/" },
            { "/r/", "/r/ a/", "/r/a/", "/r/a/c/", "/r/a b/", "/r/a!/", "/r/a-b/", "/r/a.b/" } },
        { "a name that begins another name", { "/r/database/", "/r/data/x/", "/r/data/" },
            { "/r/data/", "/r/data/x/", "/r/database/" } },
        { "bytes that are not UTF-8", { "/r/\xff/", "/r/\xc3\xa9/", "/r/\xff/a/", "/r/e/" },
            { "/r/e/", "/r/\xc3\xa9/", "/r/\xff/", "/r/\xff/a/" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SortedFrom(c.input), c.sorted);
        std::vector<std::string> reversed(c.input.rbegin(), c.input.rend());
        // No case repeats a path, so there is one right order and the order of arrival must not
        // show in it.
        EXPECT_EQ(SortedFrom(reversed), c.sorted);
    }
}

// Random trees of awkward names: every folder comes before its sub-folders and every subtree is
// one unbroken run, whatever the order the walk delivered the folders in.
TEST(DirectoryListing, SortKeepsEverySubtreeTogether)
{
    std::mt19937 random(3);
    // Holds both cases, four bytes that sort below '/', and the two bytes of one UTF-8 letter,
    // which are picked singly and so also make invalid text. There is no '/', so a name stays one
    // component.
    const std::string alphabet = "aAbB !-.~_0\xc3\xa9";
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::string> folders = { "/src/" };
        std::set<std::string> seen = { "/src/" };
        const int count = std::uniform_int_distribution<int>(1, 80)(random);
        while (static_cast<int>(folders.size()) < count) {
            const std::string& parent = folders[std::uniform_int_distribution<std::size_t>(
                0, folders.size() - 1)(random)];
            std::string name;
            for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n)
                name += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(
                    random)];
            // Repeats are left out because a path begins with itself, and a second copy would fail
            // the check on earlier entries below. The new path is built in full before push_back
            // can move the strings, so parent is still valid when it is read.
            if (seen.insert(parent + name + "/").second)
                folders.push_back(parent + name + "/");
        }
        std::shuffle(folders.begin(), folders.end(), random);
        const std::vector<std::string> sorted = SortedFrom(folders);
        SCOPED_TRACE("trial " + std::to_string(trial));
        ASSERT_EQ(sorted.size(), folders.size());
        ASSERT_EQ(std::set<std::string>(sorted.begin(), sorted.end()).size(), sorted.size());
        EXPECT_EQ(sorted.front(), "/src/");
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            // The subtree of sorted[i] is exactly the run right after it.
            std::size_t end = i + 1;
            // The closing '/' makes starts_with a test for descent: /src/a/ does not begin
            // /src/ab/. For /src/, /src/a/, /src/a/b/, /src/ab/ and i = 1, end stops at 3.
            while (end < sorted.size() && sorted[end].starts_with(sorted[i]))
                ++end;
            for (std::size_t j = end; j < sorted.size(); ++j)
                ASSERT_FALSE(sorted[j].starts_with(sorted[i]))
                    << sorted[j] << " outside the run of " << sorted[i];
            for (std::size_t j = 0; j < i; ++j)
                ASSERT_FALSE(sorted[j].starts_with(sorted[i]))
                    << sorted[j] << " before its ancestor " << sorted[i];
        }
    }
}

// The order component by component, written out plainly: each name compared caselessly (ASCII),
// a name that begins another first, then the raw bytes; a parent before its children.
bool PlainTreeOrder(const std::string& a, const std::string& b)
{
    // "/r/a/" gives "", "r" and "a"; the closing '/' adds no empty name at the end.
    const auto split = [](const std::string& path) {
        std::vector<std::string> names;
        std::size_t start = 0;
        for (std::size_t end; (end = path.find('/', start)) != std::string::npos; start = end + 1)
            names.push_back(path.substr(start, end - start));
        if (start < path.size())
            names.push_back(path.substr(start));
        return names;
    };
    const auto fold = [](std::string name) {
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return name;
    };
    const std::vector<std::string> x = split(a), y = split(b);
    // The first differing component decides, folded first and then raw, before any deeper one is
    // looked at. Ignoring case along the whole path first would mix the subtrees of Data/ and
    // data/.
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        if (fold(x[i]) != fold(y[i]))
            return fold(x[i]) < fold(y[i]);
        if (x[i] != y[i])
            return x[i] < y[i];
    }
    // All shared components are equal, so the shorter path is the ancestor. Equal paths give
    // false, as a sort's comparison must.
    return x.size() < y.size();
}

// Paths that share long beginnings and names that differ only late, only in case or only past the
// first dozen bytes: the sort and each comparison agree with the plain order.
TEST(DirectoryListing, SortAgreesWithThePlainOrderOnLongSharedPaths)
{
    std::mt19937 random(11);
    // The long names differ at the 13th letter, there just in case, or by ending at the 12th, 13th
    // or 14th, so a comparison that stops after a dozen bytes would be caught.
    const std::vector<std::string> parts = { "a", "A", "ab", "aB", "abcdefghijklm", "abcdefghijklM",
        "abcdefghijklmn", "Abcdefghijkl", "x y", "x-y", "\xc3\xa9t\xc3\xa9", "\xff",
        "long folder name", "Long Folder Name" };
    const auto pick = [&] {
        return parts[std::uniform_int_distribution<std::size_t>(0, parts.size() - 1)(random)];
    };
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<std::string> paths;
        const std::string root = trial % 2 ? "/src/" : "/src/" + pick() + "/" + pick() + "/";
        for (int i = 0; i < 40; ++i) {
            std::string path = root;
            for (int depth = std::uniform_int_distribution<int>(0, 4)(random); depth > 0; --depth)
                path += pick() + "/";
            paths.push_back(path);
        }
        // Takes each pair both ways round and each path against itself, 1600 comparisons a trial.
        for (const std::string& a : paths)
            for (const std::string& b : paths)
                ASSERT_EQ(ListingPathLess(a, b), PlainTreeOrder(a, b)) << a << " against " << b;
        std::vector<std::string> expected = paths;
        std::stable_sort(expected.begin(), expected.end(), PlainTreeOrder);
        ASSERT_EQ(SortedFrom(paths), expected) << "trial " << trial;
    }
}

// Enough folders to fill chunks of every size: each entry keeps its own figures through sorting
// and copying, manifest bytes that start part-way included, and equal paths keep their order.
TEST(DirectoryListing, EntriesKeepTheirFiguresThroughSortAndCopy)
{
    constexpr int Count = 40000;
    constexpr int FirstWithManifest = 20000;
    std::vector<int> order(Count);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    DirectoryListing listing;
    // Every figure follows from n, so it can be worked out again from the sorted entry. For n =
    // 20006: 20006 files, a largest file of 60018, 20007 manifest bytes, and unreadable, as 20006
    // is 7 * 2858.
    for (const int n : order) {
        FolderFootprint footprint;
        footprint.files = static_cast<std::uint32_t>(n);
        footprint.largestFile = static_cast<std::uint64_t>(n) * 3;
        listing.append("/r/" + std::to_string(n) + "/", n, footprint,
            n >= FirstWithManifest ? n + 1 : 0, n % 7 == 0);
    }
    listing.append("/r/0/", -1); // equal to an earlier path: stays after it
    listing.setSorted(true);
    const DirectoryListing copy = listing;
    for (const DirectoryListing* l : std::vector<const DirectoryListing*> { &listing, &copy }) {
        ASSERT_EQ(l->count(), static_cast<std::size_t>(Count) + 1);
        for (std::size_t i = 0; i < l->count(); ++i) {
            const ListingEntry e = l->entry(i);
            if (i > 0) {
                ASSERT_FALSE(ListingPathLess(e.path, l->entry(i - 1).path)) << e.path;
            }
            // The negative size marks the repeated path, as all other sizes are n from 0 up. Its
            // neighbour before it has to be the /r/0/ appended first, with 0 bytes; a sort that
            // swapped equal paths would fail here.
            if (e.bytes < 0) {
                EXPECT_EQ(e.path, "/r/0/");
                EXPECT_EQ(l->entry(i - 1).path, "/r/0/");
                EXPECT_EQ(l->entry(i - 1).bytes, 0);
                continue;
            }
            const int n = static_cast<int>(e.bytes);
            ASSERT_EQ(e.path, "/r/" + std::to_string(n) + "/");
            ASSERT_EQ(e.footprint->files, static_cast<std::uint32_t>(n));
            ASSERT_EQ(e.footprint->largestFile, static_cast<std::uint64_t>(n) * 3);
            ASSERT_EQ(e.manifestBytes, n >= FirstWithManifest ? n + 1 : 0);
            ASSERT_EQ(e.unreadable, n % 7 == 0);
        }
    }
}
