#include "core/survey/scan.h"

// Placeholder until the walk lands.
namespace splitmere {

std::string SurveyRootPath(std::string_view folderText)
{
    std::string path(folderText);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

ScanResult ScanFolder(std::string_view folderText, DirectoryListing &listing, const ScanOptions &)
{
    ScanResult result;
    result.rootPath = SurveyRootPath(folderText);
    listing.append(result.rootPath, 0);
    result.totals.MaxDepth = DefaultMaxDepth;
    return result;
}

} // namespace splitmere
