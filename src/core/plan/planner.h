#pragma once

#include "core/plan/allocationtable.h"
#include "core/survey/directorylisting.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace splitmere {

enum class SizeUnit { MB, GB, TB };

/// 1024^2, 1024^3 or 1024^4.
double UnitFactor(SizeUnit unit);

/// Locale-aware, case-insensitive collation as binary sort keys (compare keys with <).
class Collator
{
public:
    virtual ~Collator() = default;
    virtual std::string sortKey(std::string_view text) const = 0;
};

/// ICU collation for the given locale name ("en_US.UTF-8", "de_DE"); the root collation for
/// C/POSIX or an empty name.
std::unique_ptr<Collator> MakeCollator(std::string_view localeName);

/// Sorts rows 1.. of the table by the text of one column, the row text breaking ties.
void SortGridByColumn(AllocationTable &table, int column, const Collator &collator);

struct PlanInput
{
    const DirectoryListing *listing = nullptr;
    /// The folder path the last survey walked, ending in '/' (empty before any survey).
    std::string_view rootPath;
    std::int64_t totalSize = 0;
    double splitSize = 1;
    SizeUnit unit = SizeUnit::MB;
    std::string_view decimalSeparator = ".";
};

/// "Est No. Dirs:" and the rounded quotient of total size by split limit.
std::string EstimateCaption(std::int64_t totalSize, double splitSize, SizeUnit unit);

/// Rebuilds the table from the listing (grouping, first-fit labels, fit, sort) and returns the
/// estimate caption. measure gives a text's pixel width for fitting the columns; null skips it.
std::string PlanAllocation(const PlanInput &input, AllocationTable &table, const Collator &collator,
    const std::function<int(std::string_view)> &measure = {});

} // namespace splitmere
