// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/model/plan.h"
#include "core/plan/planner.h"
#include "core/survey/directorylisting.h"
#include "core/survey/scan.h"
#include "core/table/collation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// What the user's environment asks for numbers and sorting: the locale the variables name, as
/// ICU knows it, whether or not the C library has that locale installed.
struct LocaleSettings
{
    std::string decimalSeparator = ".";
    /// The collation locale name ("cs_CZ.UTF-8"); empty for the root collation.
    std::string collationLocale;
    /// The grouping separator the split size box accepts; the environment reading leaves it empty,
    /// the window takes it from its toolkit's locale.
    std::string thousandsSeparator {};
};

/// Reads LC_ALL, then LC_NUMERIC or LC_COLLATE, then LANG, in POSIX precedence. getenv stands in
/// for the process environment in tests.
LocaleSettings LocaleSettingsFromEnvironment(
    const std::function<const char*(const char*)>& getenv = {});

/// The decimal separator of a locale name as ICU knows it; "." for C, POSIX, empty or unknown.
std::string DecimalSeparatorOf(std::string_view localeName);

/// The split size (in MB) that a survey of totalBytes sets: 650, or the total in MiB when that is
/// smaller, bounded and rounded as the split size box holds it.
double DefaultSplitSize(std::int64_t totalBytes);

/// Seconds a copy still needs at its pace so far; nothing while the pace is not known yet (no
/// bytes, or less than half a second gone).
std::optional<double> CopySecondsLeft(
    double elapsedSeconds, std::int64_t doneBytes, std::int64_t totalBytes);

/// Survey, plan and copy as the window and the command line both run them, with the locale read
/// once. The front ends keep the data (listing, table, plan) and only present it.
class SplitSession
{
public:
    explicit SplitSession(LocaleSettings settings = {});

    const LocaleSettings& settings() const { return m_settings; }
    const Collator& collator() const { return *m_collator; }

    /// Sorts the surveyed listing, ready to plan.
    static void finishSurvey(DirectoryListing& listing) { listing.setSorted(true); }

    /// Plans the sorted listing of the folder rootPath into table and plan; returns the estimate
    /// caption. target sets a medium and the split of big folders (see PlanInput). plan.settings
    /// records all of it, the collation included.
    std::string plan(const DirectoryListing& listing, std::string_view rootPath,
        std::int64_t totalSize, double splitSize, SizeUnit unit, AllocationTable& table, Plan& plan,
        const PlanTarget& target = {}, bool manifest = false) const;

private:
    LocaleSettings m_settings;
    std::unique_ptr<Collator> m_collator;
};

} // namespace splitmere
