// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/mediumfit.h"

#include <gtest/gtest.h>

using namespace splitmere;

namespace {

// Runs a fit check once per target listed at the end: a tree is generated in a temporary folder,
// RunFit works on it, and its report must show at least two volumes and no failures. A target is
// skipped when its tools are missing, which is asked before any tree is generated, or when the
// report itself gives a reason.
constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

class MediumFit : public ::testing::TestWithParam<test::FitTarget>
{
};

TEST_P(MediumFit, EveryNumberedFolderFitsARealImage)
{
    const test::FitTarget& target = GetParam();
    const std::string missing = test::MissingTools(target.fs);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    test::TempDir dir;
    // About three volumes' worth, groups of up to half a volume.
    test::GenerateTree(dir / "src", 11, target.capacityBytes * 5 / 2, target.capacityBytes / 2);
    const test::FitReport report = test::RunFit(target, dir / "src", dir.path());
    // GTEST_SKIP returns from the test, so the expectations and the printed figures below are
    // reached only without a skip reason.
    if (!report.skipped.empty())
        GTEST_SKIP() << report.skipped;
    // The tree is asked for at 5/2 of the capacity, 20 MiB for an 8 MiB target, which is more than
    // one volume can hold.
    EXPECT_GE(report.volumes, 2);
    EXPECT_TRUE(report.failures.empty()) << ::testing::PrintToString(report.failures);
    std::printf("%s: %d groups in %d volumes of %lld bytes, fullest %.1f%%, mean %.1f%%, "
                "estimate over real %+.1f to %+.1f points\n",
        target.name.c_str(), report.groups, report.volumes,
        static_cast<long long>(target.capacityBytes), 100 * report.fullest, 100 * report.meanFill,
        100 * report.leastSlack, 100 * report.mostSlack);
}

INSTANTIATE_TEST_SUITE_P(Images, MediumFit,
    ::testing::Values(test::FitTarget { "fat16_1k", FileSystemKind::Fat, KiB, 8 * MiB },
        test::FitTarget { "exfat_4k", FileSystemKind::ExFat, 4 * KiB, 8 * MiB },
        test::FitTarget { "ntfs_4k", FileSystemKind::Ntfs, 4 * KiB, 16 * MiB },
        test::FitTarget { "iso_udf", FileSystemKind::DiscUdf, 2048, 8 * MiB },
        test::FitTarget { "ext4_4k", FileSystemKind::Ext4, 4 * KiB, 32 * MiB }),
    [](const auto& info) { return info.param.name; });

} // namespace
