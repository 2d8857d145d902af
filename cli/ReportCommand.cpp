#include "cli/ReportCommand.h"

#include "cli/ExportOptions.h"
#include "cli/ReportLayout.h"
#include "cli/ReportPdf.h"

#include <QDir>
#include <QTextStream>

namespace cli {

ReportCommand::ReportCommand()
    : FilteredUsesCommand(QStringLiteral(".pdf")) {}

QString ReportCommand::description() const {
    return QStringLiteral("Schreibt einen druckfertigen Bericht (A4, PDF) je Fahrzeug mit Monats- und Gesamtsummen.");
}

int ReportCommand::execute(Context& context) {
    return writeFilteredUses(context, QStringLiteral("Bericht über %1 nach „%2“ geschrieben."),
                             [](const ExportOptions& options, const QList<records::Use>& uses) {
                                 return writeReportPdf(buildReport(uses, options.filter, QDateTime::currentDateTime()),
                                                       options.file);
                             });
}

} // namespace cli
