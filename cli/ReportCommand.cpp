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
    auto checked = records::Plausibility::check(db, filter);
    if (const auto* error = std::get_if<records::StoreError>(&checked))
        return *error;
    auto checker = std::get<records::Plausibility::Checker>(std::move(checked));
    const QString failed = checker.forEachFinding([&findings](qint64 id, const records::Plausibility::Finding& f) {
        findings.reasons.insert(id, records::Plausibility::reasons(f).join(QStringLiteral("; ")));
    });
    if (!failed.isEmpty())
        return records::StoreError{records::StoreError::Kind::Engine, failed};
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
