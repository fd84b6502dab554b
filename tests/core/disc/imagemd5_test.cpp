// SPDX-License-Identifier: GPL-3.0-or-later
// The MD5 calls libisofs makes its MD5 records with give the digests of libisofs' own, whatever
// the pieces they are fed in, and a clone taken mid-way goes on alone.
#include "core/disc/imagelib.h"
#include "core/disc/imagemd5.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace splitmere;

namespace {

// Holds one implementation's four calls, so that Digests takes the same steps with either. A
// context is only a void* here: it must go back to the set that started it, as the two may lay
// theirs out differently.
struct Md5Set
{
    int (*start)(void**);
    int (*compute)(void*, char*, int);
    int (*clone)(void*, void**);
    int (*end)(void**, char*);
};

/// The digests of data fed in pieces of the given lengths in turn, and of a clone taken after
/// the first half.
std::pair<std::string, std::string> Digests(
    const Md5Set& calls, std::vector<char> data, const std::vector<int>& pieces)
{
    void* context = nullptr;
    void* clone = nullptr;
    EXPECT_EQ(calls.start(&context), 1);
    std::size_t at = 0;
    // The lengths are used in turn and the last piece is cut to what is left: 10940 bytes by 2048
    // go in as five full pieces and one of 700. Empty data skips the loop, so there is no clone
    // and its digest stays sixteen zero bytes.
    for (std::size_t i = 0; at < data.size(); ++i) {
        const int n = std::min(pieces[i % pieces.size()], static_cast<int>(data.size() - at));
        EXPECT_EQ(calls.compute(context, data.data() + at, n), 1);
        at += static_cast<std::size_t>(n);
        // The clone is taken once, at the first piece that reaches the half. With the odd pieces
        // that is at byte 50114, two bytes into a 64-byte block, so it has to carry the started
        // block along too.
        if (!clone && at >= data.size() / 2) {
            EXPECT_EQ(calls.clone(context, &clone), 1);
        }
    }
    char whole[16] = {};
    char half[16] = {};
    EXPECT_EQ(calls.end(&context, whole), 1);
    EXPECT_EQ(context, nullptr);
    if (clone) {
        EXPECT_EQ(calls.end(&clone, half), 1);
    }
    // The length is given because a digest may hold zero bytes, where a plain C string would end.
    return { std::string(whole, 16), std::string(half, 16) };
}

TEST(ImageMd5, GivesTheDigestsOfLibisofsOwn)
{
    std::string error;
    ASSERT_TRUE(InitImageLibrary(error)) << error;
    if (!ImageMd5IsOpenSsl())
        GTEST_SKIP() << "OpenSSL offers no MD5 here: libisofs' own are in use";
    const Md5Set ours { iso_md5_start, iso_md5_compute, iso_md5_clone, iso_md5_end };
    // RTLD_NEXT searches the objects loaded after this one, which passes over the definitions
    // linked in here.
    const Md5Set theirs {
        reinterpret_cast<int (*)(void**)>(::dlsym(RTLD_NEXT, "iso_md5_start")),
        reinterpret_cast<int (*)(void*, char*, int)>(::dlsym(RTLD_NEXT, "iso_md5_compute")),
        reinterpret_cast<int (*)(void*, void**)>(::dlsym(RTLD_NEXT, "iso_md5_clone")),
        reinterpret_cast<int (*)(void**, char*)>(::dlsym(RTLD_NEXT, "iso_md5_end")),
    };
    ASSERT_TRUE(theirs.start && theirs.compute && theirs.clone && theirs.end);
    // Were both sets the same functions, the comparisons below would pass whatever they computed.
    ASSERT_NE(reinterpret_cast<void*>(theirs.compute), reinterpret_cast<void*>(ours.compute));

    struct Case
    {
        const char* name;
        std::size_t bytes;
        std::vector<int> pieces;
    };
    const Case cases[] = {
        { "empty", 0, { 2048 } },
        { "blocks of an image", 5 * 2048 + 700, { 2048 } },
        { "odd pieces across MD5's 64-byte blocks", 100000, { 1, 63, 65, 2047, 3 } },
        { "one piece of several megabytes", 3 << 20, { 3 << 20 } },
    };
    std::mt19937 random(21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> data(c.bytes);
        for (char& byte : data)
            byte = static_cast<char>(random());
        EXPECT_EQ(Digests(ours, data, c.pieces), Digests(theirs, data, c.pieces));
    }
}

} // namespace
