#include "core/survey/sizetext.h"

// Placeholder until the size text lands.
namespace splitmere {
std::string FormatSize(std::int64_t bytes, std::string_view) { return std::to_string(bytes) + " Bytes"; }
}
