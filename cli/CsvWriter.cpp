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
