#include "cli/TerminalText.h"

#include "records/store/TextMatch.h"

#include <QList>

#include <algorithm>

namespace cli::TerminalText {

namespace {

// Whether no character of `text` needs an escape, decided per UTF-16 unit: ASCII by range, the rest of the
// BMP by its category. A surrogate leaves the decision to the whole code point.
bool plain(const QString& text, bool keepLineFeeds) {
    return std::all_of(text.cbegin(), text.cend(), [keepLineFeeds](QChar c) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            return (u >= 0x20 && u < 0x7F) || (keepLineFeeds && u == u'\n');
        return !c.isSurrogate() && !records::TextMatch::isInvisible(u);
    });
}

QString escaped(const QString& text, bool keepLineFeeds) {
    if (plain(text, keepLineFeeds))
        return text; // the common case: nothing to change
    QString result;
    result.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (!records::TextMatch::isInvisible(c) || (keepLineFeeds && c == U'\n'))
            result += QString::fromUcs4(&c, 1);
        else if (c <= 0xFFFF)
            result += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            result += QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
    }
    return result;
}

} // namespace

QString line(const QString& text) {
    return escaped(text, false);
}

QString message(const QString& text) {
    return escaped(text, true);
}

} // namespace cli::TerminalText
