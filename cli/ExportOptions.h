#pragma once

#include "cli/Command.h"
#include "records/store/UsageQuery.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <variant>

namespace cli {

// What `export` and `report` are asked for: the file to write and which uses go into it.
struct ExportOptions {
    QString file;
    records::UsageFilter filter;
};

// Reads "FILE [--von DATUM] [--bis DATUM] [--kfz KENNZEICHEN] [--mitarbeiter NAME]", each option also
// as --name=value. The file must end in `suffix` (".csv"). A German message when the arguments do not fit.
std::variant<ExportOptions, QString> parseExportOptions(const QStringList& arguments, const QString& suffix);

// --von, --bis, --kfz and --mitarbeiter, as export, report and check take them.
QList<QCommandLineOption> filterOptions();
// Reads them from a parse that succeeded into `filter`; a usage error when they do not fit.
[[nodiscard]] records::MaybeError takeFilter(const QCommandLineParser& parser, records::UsageFilter& filter);

// Looks up what the filter's texts match and notes on stderr, in German, a text that matches nothing.
// The store's refusal when the log cannot be read.
[[nodiscard]] records::MaybeError resolveFilter(Context& context, records::UsageFilter& filter);
// Notes on stderr that filters which each match something picked no use together.
void noteNothingFound(Context& context, const records::UsageFilter& filter, qsizetype found);

// `export` and `report`: a file of the uses the filters pick. The exit status: 0 written, 1 refused by
// the store or the file system, 2 arguments that do not fit.
class FilteredUsesCommand : public Command {
public:
    bool readsAtLength() const override { return true; }
    QList<QCommandLineOption> options() const override;
    QList<Argument> positionalArguments() const override;
    bool onlyReads() const override { return true; }

    const ExportOptions& exportOptions() const { return m_options; }

protected:
    // `standardOutput`: "-" as the file writes to standard output.
    explicit FilteredUsesCommand(QString suffix, bool standardOutput = false)
        : m_suffix(std::move(suffix))
        , m_standardOutput(standardOutput) {}
    [[nodiscard]] records::MaybeError take(const QCommandLineParser& parser) override;
    QString surplusReason(const QString& extra, const QStringList& given) const override;

private:
    QString m_suffix;
    bool m_standardOutput;
    ExportOptions m_options;
};

// "01.03.2024 – 31.03.2024", "ab 01.03.2024", "bis 31.03.2024", or empty without a period.
QString periodText(const records::UsageFilter& filter);

// "1 Fahrt", "3 Fahrten".
QString usesCount(qsizetype count);

// How many uses a command will read, for its progress; 0 when the engine cannot say.
qint64 usesToRead(Context& context, const records::UsageFilter& filter);

} // namespace cli
