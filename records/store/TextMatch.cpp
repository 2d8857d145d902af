/*
 * Compares texts loosely by bringing both to a common form and then trying three spellings: as
 * folded, with umlauts written out, and with accents dropped. It also tells which characters are
 * invisible, by their Unicode category.
 */
#include "records/store/TextMatch.h"

#include <QStringList>

namespace records::TextMatch {

namespace {

QString folded(const QString& text) {
    // Composing comes first, so that a "u" followed by a combining diaeresis becomes the single
    // "ü" that spelledOut replaces.
    QString result = text.normalized(QString::NormalizationForm_C).toCaseFolded().simplified();
    result.replace(QChar(0x00DF), QLatin1String("ss")); // ß, which simple case folding keeps
    result.replace(QChar(0x1E9E), QLatin1String("ss")); // capital ẞ
    return result;
}

// "müller" → "mueller": the spelling without umlauts that German itself uses.
QString spelledOut(QString text) {
    text.replace(QChar(0x00E4), QLatin1String("ae"));
    text.replace(QChar(0x00F6), QLatin1String("oe"));
    text.replace(QChar(0x00FC), QLatin1String("ue"));
    return text;
}

// "müller" → "muller", "josé" → "jose": every accent dropped.
QString withoutMarks(const QString& text) {
    QString result;
    for (const QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.category() != QChar::Mark_NonSpacing)
            result += c;
    }
    return result;
}

} // namespace

bool contains(const QString& text, const QString& part) {
    const QString haystack = folded(text);
    const QString needle = folded(part);
    if (needle.isEmpty())
        return true;
    // Both sides get the same treatment in each attempt. "Muller" misses "mueller" in the second
    // but meets "muller" in the third.
    return haystack.contains(needle) || spelledOut(haystack).contains(spelledOut(needle)) ||
           withoutMarks(haystack).contains(withoutMarks(needle));
}

bool isInvisible(char32_t c) {
    // Tab and newline are control characters and count as invisible; an ordinary space does not.
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace records::TextMatch
