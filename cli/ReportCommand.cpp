#include "cli/ReportCommand.h"

#include "cli/ExportOptions.h"
#include "cli/ReportLayout.h"
#include "cli/ReportPdf.h"
#include "records/HistoryQuery.h"
#include "records/Plausibility.h"

#include <QDir>
#include <QTextStream>

namespace cli {

ReportCommand::ReportCommand()
    : FilteredUsesCommand(QStringLiteral(".pdf")) {}

QString ReportCommand::description() const {
    return QStringLiteral("Schreibt einen druckfertigen Bericht (A4, PDF) je Fahrzeug mit Monats- und Gesamtsummen.");
}

namespace {

// What check says of the same uses, and which of them the history shows edited.
std::variant<ReportFindings, records::StoreError> findingsFor(records::Database& db,
                                                              const records::UsageFilter& filter) {
    ReportFindings findings;
    const auto checked = records::Plausibility::check(db, filter);
    if (const auto* error = std::get_if<records::StoreError>(&checked))
        return *error;
    const auto& checker = std::get<records::Plausibility::Checker>(checked);
    for (auto it = checker.findings().cbegin(); it != checker.findings().cend(); ++it)
        findings.reasons.insert(it.key(), records::Plausibility::reasons(it.value()).join(QStringLiteral("; ")));
    auto edited = records::HistoryQuery::editedIds(db);
    if (const auto* error = std::get_if<records::StoreError>(&edited))
        return *error;
    findings.edited = std::get<QSet<qint64>>(std::move(edited));
    findings.known = true;
    return findings;
}

} // namespace

int ReportCommand::execute(Context& context) {
    return writeFilteredUses(context, QStringLiteral("Bericht über %1 nach „%2“ geschrieben."),
                             [&context](const ExportOptions& options, const QList<records::Use>& uses) {
                                 auto findings = findingsFor(context.db, options.filter);
                                 if (const auto* error = std::get_if<records::StoreError>(&findings))
                                     return error->message;
                                 return writeReportPdf(buildReport(uses, options.filter, QDateTime::currentDateTime(),
                                                                   std::get<ReportFindings>(findings)),
                                                       options.file);
                             });
}

} // namespace cli
