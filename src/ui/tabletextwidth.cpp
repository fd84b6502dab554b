// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tabletextwidth.h"

#include <QFontMetricsF>
#include <QString>
#include <algorithm>
#include <cmath>

namespace splitmere {

namespace {

    std::int64_t Advance64(const QFontMetricsF& metrics, const QString& text)
    {
        return std::llround(metrics.horizontalAdvance(text) * 64);
    }

} // namespace

TableTextWidth::TableTextWidth(const QFont& font)
    : m_font(font)
    , m_metrics(font)
{
    const QFontMetricsF metrics(font);
    for (int i = 0; i < Count; ++i)
        m_advance[i] = Advance64(metrics, QString(QChar(First + i)));
    // Kerning or a ligature makes a pair differ from its two advances; texts holding such a pair
    // are laid out by Qt.
    QString pair(2, u' ');
    for (int a = 0; a < Count; ++a) {
        pair[0] = QChar(First + a);
        for (int b = 0; b < Count; ++b) {
            pair[1] = QChar(First + b);
            if (Advance64(metrics, pair) != m_advance[a] + m_advance[b])
                m_pairNotAdditive.set(a * Count + b);
        }
    }
    // Any byte outside printable ASCII may be a tab, a replacement character or a glyph of a
    // fallback font: bound it well above the widest glyph and the tab stop.
    const int widest
        = std::max({ m_metrics.maxWidth(), m_metrics.horizontalAdvance(QStringLiteral("\t")),
            m_metrics.horizontalAdvance(QString(QChar(0xfffd))), m_metrics.height() });
    m_boundPerByte = 2 * widest + 2;
}

std::optional<int> TableTextWidth::summedWidth(std::string_view text) const
{
    std::int64_t total = 0;
    int previous = -1;
    for (unsigned char c : text) {
        if (c < First || c >= First + Count)
            return std::nullopt;
        const int index = c - First;
        if (previous >= 0 && m_pairNotAdditive.test(previous * Count + index))
            return std::nullopt;
        total += m_advance[index];
        previous = index;
    }
    // Qt rounds the laid-out width half up from 1/64 pixels.
    return static_cast<int>((total + 32) >> 6);
}

bool TableTextWidth::summed(std::string_view text) const { return summedWidth(text).has_value(); }

int TableTextWidth::width(std::string_view text) const
{
    if (text.empty())
        return 0;
    if (const std::optional<int> width = summedWidth(text))
        return *width;
    return m_metrics.horizontalAdvance(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

int TableTextWidth::bound(std::string_view text) const
{
    if (const std::optional<int> width = summedWidth(text))
        return *width;
    const std::int64_t bound = static_cast<std::int64_t>(text.size()) * m_boundPerByte;
    return static_cast<int>(std::min<std::int64_t>(bound, 1 << 30));
}

} // namespace splitmere
