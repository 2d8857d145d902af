/*
 * Writes the uses a filter picks as CSV, in one pass over the log. execute() resolves the filter,
 * opens the target and lets UsageQuery::forEach hand over each use, which appendExportRecord()
 * formats into a byte buffer that goes to the file in pieces. The commit comes last and is reached
 * only when both reading and writing succeeded. Messages to the user move to stderr when the
 * listing itself takes standard output.
 */
#include "cli/ExportCommand.h"

#include "cli/CsvWriter.h"
#include "cli/ExportOptions.h"
#include "cli/Progress.h"
#include "cli/TerminalText.h"
#include "records/base/Schema.h"
#include "records/files/FileWriter.h"
#include "records/store/FieldFormat.h"

#include <QTextStream>

#include <charconv>

namespace cli {

namespace {

using records::ColumnType;

// Records are collected in pieces of this size and each piece written with one call.
constexpr qsizetype writeSize = 64 * 1024;

// "dd.MM.yyyy HH:mm", seconds left out.
void appendDate(QByteArray& out, const records::FieldFormat::ClockFields& value) {
    // Exactly the 16 characters of "05.03.2024 08:15", without a terminating zero; that is why the
    // append at the end passes the size.
    char text[16];
    // Fills `width` places from the right, so short numbers get leading zeros: put(0, 5, 2) writes
    // '5' at index 1, then '0' at index 0. Digits beyond the width are dropped.
    const auto put = [&text](int at, int number, int width) {
        for (int i = at + width - 1; i >= at; --i, number /= 10)
            text[i] = char('0' + number % 10);
    };
    put(0, value.day, 2);
    text[2] = '.';
    put(3, value.month, 2);
    text[5] = '.';
    put(6, value.year, 4);
    text[10] = ' ';
    put(11, value.hour, 2);
    text[13] = ':';
    put(14, value.minute, 2);
    out.append(text, sizeof text);
}

// A date or number is written as the program formats it; anything else, including a text another
// program stored where a date or number belongs, is a text cell that a spreadsheet must not evaluate.
void appendCell(QByteArray& out, const records::Use& use, int column) {
    const QVariant& stored = use.values.at(column);
    // A null leaves the cell empty; the caller has already written the separator, so the columns
    // stay aligned.
    if (stored.isNull())
        return;
    switch (records::usageTable().columns.at(column).type) {
    case ColumnType::DateTime:
        // The stored value is first read straight into its clock fields, without a QDateTime; only
        // what does not fit that way takes the slower path below.
        if (const auto fields = records::FieldFormat::readStoredFields(stored)) {
            appendDate(out, *fields);
            return;
        }
        if (const QDateTime value = use.dateTime(column); value.isValid()) {
            out += value.toString(QStringLiteral("dd.MM.yyyy HH:mm")).toUtf8();
            return;
        }
        // No readable date: the value leaves the switch and is written as a text cell.
        break;
    case ColumnType::Number:
        if (stored.typeId() != QMetaType::QString) {
            bool ok = false;
            if (const double value = stored.toDouble(&ok); ok) {
                char text[32];
                // A length of 0 means the number was not written into `text`; displayNumber() then
                // formats it instead.
                if (const int length = records::FieldFormat::writeNumber(value, text))
                    out.append(text, length);
                else
                    out += records::FieldFormat::displayNumber(value).toUtf8();
                return;
            }
        }
        break;
    case ColumnType::Text:
        // The type check makes the cast valid: constData() then points at the QString inside the
        // variant, which is read in place.
        if (stored.typeId() == QMetaType::QString) {
            Csv::appendTextField(out, *static_cast<const QString*>(stored.constData()));
            return;
        }
        break;
    }
    Csv::appendTextField(out, records::FieldFormat::display(records::usageTable().columns.at(column).type, stored));
}

} // namespace

QStringList exportHeader() {
    QStringList header{QStringLiteral("Nr.")};
    for (const records::Column& column : records::usageTable().columns)
        header << Csv::textCell(column.label);
    return header;
}

void appendExportRecord(QByteArray& out, const records::Use& use) {
    // Room enough for a 64-bit number, which takes at most 20 characters with its sign.
    char id[24];
    const auto end = std::to_chars(id, id + sizeof id, use.id).ptr;
    out.append(id, end - id);
    for (int column = 0; column < records::usage::ColumnCount; ++column) {
        out += ';';
        appendCell(out, use, column);
    }
    out += "\r\n";
}

records::MaybeError writeFile(const QString& path, const QByteArray& contents) {
    auto target = records::FileTarget::resolve(path, records::FileTarget::Accepts::Streams);
    if (const auto* refusal = std::get_if<records::StoreError>(&target))
        return *refusal;
    // An error in open() or write() returns before commit(), so a partly written file does not
    // take the place of `path`.
    records::FileWriter file(std::get<records::FileTarget>(std::move(target)));
    if (auto error = file.open())
        return error;
    if (auto error = file.write(contents))
        return error;
    return file.commit();
}

std::variant<records::FileTarget, records::StoreError> listingTarget(Context& context, const QString& path) {
    auto target =
        records::FileTarget::resolve(path, records::FileTarget::Accepts::StandardOutput, records::logFiles(context.db));
    // What the command prints must not run into a listing on standard output.
    context.out.flush();
    return target;
}

QString whereTo(const records::FileTarget& target) {
    if (target.kind() == records::FileTarget::Kind::StandardOutput)
        return QStringLiteral("auf die Standardausgabe");
    return QStringLiteral("nach „%1“").arg(TerminalText::line(target.shown()));
}

QTextStream& reportStream(Context& context, const records::FileTarget& target) {
    return target.kind() == records::FileTarget::Kind::StandardOutput ? context.err : context.out;
}

ExportCommand::ExportCommand()
    : FilteredUsesCommand(QStringLiteral(".csv"), true) {}

QString ExportCommand::description() const {
    return QStringLiteral("Schreibt die Fahrten als CSV-Datei für Tabellenkalkulationen; der Zeitraum gilt für den "
                          "Beginn der Nutzung.");
}

// Each use is written as it is read, through the file's own write buffer; the file takes the place of an
// older one only once all of it is written.
Command::Result ExportCommand::execute(Context& context) {
    // A copy, because resolveFilter() writes the matches it looks up into the filter and the
    // parsed options are const.
    records::UsageFilter filter = exportOptions().filter;
    if (auto error = resolveFilter(context, filter))
        return *error;
    auto target = listingTarget(context, exportOptions().file);
    if (const auto* refusal = std::get_if<records::StoreError>(&target))
        return *refusal;
    records::FileWriter file(std::get<records::FileTarget>(std::move(target)));
    if (auto error = file.open())
        return *error;
    // The byte order mark and the header are in the buffer before the first use, so an export
    // without any uses still holds the column names.
    QByteArray pending = Csv::byteOrderMark + Csv::record(exportHeader()).toUtf8();
    // The size is checked after a record was appended, so the buffer can pass writeSize by one
    // record; the extra 4096 bytes usually take that up without a new allocation.
    pending.reserve(writeSize + 4096);
    // The callback returns nothing, so a failed write cannot stop the reading through it. The
    // first error is kept here, later pieces are skipped, and the buffer is still emptied so that
    // it does not grow.
    records::MaybeError unwritten;
    const auto writePending = [&file, &unwritten, &pending] {
        if (!unwritten)
            unwritten = file.write(pending);
        // Unlike clear(), this keeps the allocated memory for the next piece.
        pending.truncate(0);
    };
    qsizetype count = 0;
    // Counting the uses costs a query of its own, so it is done only when the progress is shown.
    Progress progress(context.err, QStringLiteral("Fahrten"),
                      Progress::shown(context.err) ? usesToRead(context, filter) : 0);
    const auto error =
        records::UsageQuery::forEach(context.db, filter, records::UsageQuery::Order::ByStart,
                                     [&pending, &writePending, &count, &progress](const records::Use& use) {
                                         appendExportRecord(pending, use);
                                         if (pending.size() >= writeSize)
                                             writePending();
                                         ++count;
                                         progress.step();
                                     });
    progress.finish();
    // The rest below writeSize, which the callback has not written.
    writePending();
    // A failed read is reported before a failed write; either one returns without the commit.
    if (error)
        return *error;
    if (unwritten)
        return *unwritten;
    if (auto failed = file.commit())
        return *failed;
    noteNothingFound(context, filter, count);
    reportStream(context, file.target())
        << QStringLiteral("%1 %2 geschrieben.").arg(usesCount(count), whereTo(file.target())) << Qt::endl;
    return 0;
}

} // namespace cli
