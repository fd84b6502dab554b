// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/directorylisting.h"
#include "core/survey/scan.h"
#include "core/volume/manifest.h"
#include "support/copyfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace splitmere;
using namespace splitmere::test;

// What the survey counts per folder sums to the exact size of the manifest of those files, odd
// names included, so the plan can reserve it without keeping the names.
TEST(ManifestBytesSurvey, SumsToTheManifestOfTheSurveyedFiles)
{
    TempDir dir;
    const std::string src = dir / "src";
    MakeDirs(src);
    const std::vector<std::string> files = { "top", "a/one", "a/back\\slash", "a/new\nline",
        "odd\\dir/f", "odd\\dir/deeper/g", "plain/x\ry" };
    for (const std::string& file : files) {
        const std::size_t slash = file.rfind('/');
        if (slash != std::string::npos)
            MakeDirs(src + "/" + file.substr(0, slash));
        WriteFile(src + "/" + file, "content");
    }
    DirectoryListing listing;
    ScanOptions options;
    options.manifestBytes = true;
    ScanFolder(src, listing, options);
    std::int64_t counted = 0;
    for (std::size_t i = 0; i < listing.count(); ++i)
        counted += listing.entry(i).manifestBytes;
    EXPECT_EQ(counted, ManifestBytes(files));

    DirectoryListing plain;
    ScanFolder(src, plain);
    for (std::size_t i = 0; i < plain.count(); ++i)
        EXPECT_EQ(plain.entry(i).manifestBytes, 0);
}
