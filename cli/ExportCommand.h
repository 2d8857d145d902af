#pragma once

#include "cli/ExportOptions.h"
#include "records/files/FileTarget.h"

#include <variant>

namespace cli {

// `export DATEI.csv [filters]`: the log as a CSV file for spreadsheet programs.
class ExportCommand : public FilteredUsesCommand {
public:
    ExportCommand();
    QString name() const override { return QStringLiteral("export"); }
    QString description() const override;
    Result execute(Context& context) override;
};

// The file's first record, the column names.
QStringList exportHeader();
// A use as the file's record, appended to `out` in UTF-8 with its CRLF: dates as "dd.MM.yyyy HH:mm",
// numbers with a decimal comma.
void appendExportRecord(QByteArray& out, const records::Use& use);

// Writes `contents` to `path` whole or not at all; kind File when that fails.
[[nodiscard]] records::MaybeError writeFile(const QString& path, const QByteArray& contents);

// Where a listing of export or check goes: a file, a device or a pipe, "-" for standard output, never one
// of the log's own files. Refused (kind File) otherwise.
[[nodiscard]] std::variant<records::FileTarget, records::StoreError> listingTarget(Context& context,
                                                                                   const QString& path);
// "nach „fahrten.csv“", "auf die Standardausgabe".
QString whereTo(const records::FileTarget& target);
// Where a command that writes a listing reports what it wrote: stderr when the listing is on stdout.
QTextStream& reportStream(Context& context, const records::FileTarget& target);

} // namespace cli
