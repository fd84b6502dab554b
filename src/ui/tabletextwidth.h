// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

namespace splitmere {

/// Pixel widths of table texts (UTF-8 bytes) in one font, equal to QFontMetrics::horizontalAdvance
/// of the decoded text. Printable ASCII texts are summed from per-character advances, which the
/// constructor checks to add up pair by pair; every other text is laid out by Qt.
class TableTextWidth
{
public:
    explicit TableTextWidth(const QFont& font);

    const QFont& font() const { return m_font; }

    int width(std::string_view text) const;
    /// Never below width(text); equal to it for the texts summed from advances.
    int bound(std::string_view text) const;
    /// Whether width(text) is summed rather than laid out.
    bool summed(std::string_view text) const;

private:
    std::optional<int> summedWidth(std::string_view text) const;

    static constexpr int First = 0x20;
    static constexpr int Count = 0x7f - First;

    QFont m_font;
    QFontMetrics m_metrics;
    // Advances in 1/64 pixel, as Qt's layout adds them.
    std::array<std::int64_t, Count> m_advance {};
    std::bitset<Count * Count> m_pairNotAdditive;
    int m_boundPerByte = 0;
};

} // namespace splitmere
