#include "cli/ExportCommand.h"

#include "cli/CsvWriter.h"
#include "cli/ExportOptions.h"
#include "cli/TerminalText.h"
#include "records/FieldFormat.h"
#include "records/Schema.h"
#include "records/SystemError.h"

#include <QDir>
#include <QSaveFile>
#include <QTextStream>

namespace cli {

namespace {

using records::ColumnType;

// A date or number is written as the program formats it; anything else, including a text another
// program stored where a date or number belongs, is a text cell that a spreadsheet must not evaluate.
QString exportText(const records::Use& use, int column) {
    const QVariant& stored = use.values.at(column);
    const ColumnType type = records::usageTable().columns.at(column).type;
    if (type == ColumnType::DateTime) {
        if (const QDateTime value = use.dateTime(column); value.isValid())
            return value.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    }
    if (type == ColumnType::Number && !stored.isNull() && stored.typeId() != QMetaType::QString) {
        bool ok = false;
        if (const double value = stored.toDouble(&ok); ok)
            return records::FieldFormat::displayNumber(value);
    }
    return Csv::textCell(records::FieldFormat::display(type, stored));
}

} // namespace

QStringList exportHeader() {
    QStringList header{QStringLiteral("Nr.")};
    for (const records::Column& column : records::usageTable().columns)
        header << Csv::textCell(column.label);
    return header;
}

QStringList exportRecord(const records::Use& use) {
    QStringList record{QString::number(use.id)};
    for (int column = 0; column < records::usage::ColumnCount; ++column)
        record << exportText(use, column);
    return record;
}

QString writeFile(const QString& path, const QByteArray& contents) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit())
        return {};
    return QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden: %2")
        .arg(QDir::toNativeSeparators(path), records::SystemError::fileReason(file));
}

ExportCommand::ExportCommand()
    : FilteredUsesCommand(QStringLiteral(".csv")) {}

QString ExportCommand::description() const {
    return QStringLiteral("Schreibt die Fahrten als CSV-Datei für Tabellenkalkulationen; der Zeitraum gilt für den "
                          "Beginn der Nutzung.");
}

// Each use is written as it is read, through the file's own write buffer; the file takes the place of an
// older one only once all of it is written.
int ExportCommand::execute(Context& context) {
    records::UsageFilter filter = exportOptions().filter;
    if (!resolveFilter(context, filter))
        return 1;
    const QString& path = exportOptions().file;
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly) && file.write(Csv::byteOrderMark) == Csv::byteOrderMark.size();
    const auto writeRecord = [&file, &written](const QStringList& fields) {
        const QByteArray line = Csv::record(fields).toUtf8();
        written = written && file.write(line) == line.size();
    };
    writeRecord(exportHeader());
    qsizetype count = 0;
    const auto error = records::UsageQuery::forEach(context.db, filter, records::UsageQuery::Order::ByStart,
                                                    [&writeRecord, &count](const records::Use& use) {
                                                        writeRecord(exportRecord(use));
                                                        ++count;
                                                    });
    if (error) {
        file.cancelWriting();
        context.err << TerminalText::message(error->message) << Qt::endl;
        return 1;
    }
    noteNothingFound(context, filter, count);
    if (!written || !file.commit()) {
        const QString reason = QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden: %2")
                                   .arg(QDir::toNativeSeparators(path), records::SystemError::fileReason(file));
        context.err << TerminalText::message(reason) << Qt::endl;
        return 1;
    }
    context.out << QStringLiteral("%1 nach „%2“ geschrieben.")
                       .arg(usesCount(count), TerminalText::line(QDir::toNativeSeparators(path)))
                << Qt::endl;
    return 0;
}

} // namespace cli
