#include "cli/ExportCommand.h"

#include "cli/CsvWriter.h"
#include "cli/ExportOptions.h"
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

QList<QStringList> exportRecords(const QList<records::Use>& uses) {
    QStringList header{QStringLiteral("Nr.")};
    for (const records::Column& column : records::usageTable().columns)
        header << Csv::textCell(column.label);
    QList<QStringList> records{header};
    for (const records::Use& use : uses) {
        QStringList record{QString::number(use.id)};
        for (int column = 0; column < records::usage::ColumnCount; ++column)
            record << exportText(use, column);
        records << record;
    }
    return records;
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

int ExportCommand::execute(Context& context) {
    return writeFilteredUses(context, QStringLiteral("%1 nach „%2“ geschrieben."),
                             [](const ExportOptions& options, const QList<records::Use>& uses) {
                                 return writeFile(options.file, Csv::document(exportRecords(uses)));
                             });
}

} // namespace cli
