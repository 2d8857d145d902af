/*
 * Turns texts into CSV fields, records and whole documents. Guarding against formulas and quoting
 * are separate steps: field(), record() and document() only quote, so text that could pass for a
 * formula has to go through textCell() first. appendTextField() does both and must give the same
 * bytes as that slower path.
 */
#include "cli/CsvWriter.h"

#include <algorithm>

namespace cli::Csv {

namespace {

bool isDropped(QChar c) {
    return c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\r') &&
           c != QLatin1Char('\n');
}

bool startsFormula(const QString& text) {
    static const QString starts = QStringLiteral("=+-@\t\r");
    return !text.isEmpty() && starts.contains(text.front());
}

} // namespace

QString textCell(const QString& text) {
    QString cell = text;
    // Dropping comes first, since a control character in front could hide a formula: U+0001
    // followed by "=1" becomes "=1" and then "'=1".
    cell.removeIf(isDropped);
    if (startsFormula(cell))
        cell.prepend(QLatin1Char('\''));
    return cell;
}

QString field(const QString& text) {
    static const QString special = QStringLiteral(";\"\r\n");
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return special.contains(c); }))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A text with nothing to drop, guard or quote is encoded as it is read, in one pass; any other takes the
// way above.
void appendTextField(QByteArray& out, const QString& text) {
    const qsizetype start = out.size();
    const auto fallBack = [&out, &text, start] {
        // Removes what the loop has already written, so the slower path begins where this field
        // begins.
        out.truncate(start);
        out += field(textCell(text)).toUtf8();
    };
    if (!text.isEmpty() && startsFormula(text))
        return fallBack();
    // Room for the worst case: a UTF-16 unit outside a surrogate pair takes at most three bytes in
    // UTF-8, so the loop needs no bounds check.
    out.resize(start + 3 * text.size());
    char* to = out.data() + start;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            if (u < 0x20 || u == 0x7F || u == u';' || u == u'"')
                return fallBack();
            *to++ = char(u);
        } else if (u < 0x800) {
            if (u < 0xA0) // C1 controls
                return fallBack();
            *to++ = char(0xC0 | (u >> 6));
            *to++ = char(0x80 | (u & 0x3F));
        } else {
            // A surrogate pair is one character of four bytes, which encoding unit by unit cannot
            // produce.
            if (c.isSurrogate())
                return fallBack();
            *to++ = char(0xE0 | (u >> 12));
            *to++ = char(0x80 | ((u >> 6) & 0x3F));
            *to++ = char(0x80 | (u & 0x3F));
        }
    }
    out.truncate(to - out.data());
}

const QByteArray byteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

QString record(const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(';');
        line += field(fields[i]);
    }
    return line + QStringLiteral("\r\n");
}

QByteArray document(const QList<QStringList>& records) {
    QString text;
    for (const QStringList& fields : records)
        text += record(fields);
    return byteOrderMark + text.toUtf8();
}

} // namespace cli::Csv
