#include "cli/ReportCommand.h"

#include "cli/ExportOptions.h"
#include "cli/ReportLayout.h"
#include "cli/ReportPdf.h"

#include <QDir>
#include <QTextStream>

namespace cli {

namespace {

int run(Context& context) {
    return writeFilteredUses(context, QStringLiteral(".pdf"), QStringLiteral("Bericht über %1 nach „%2“ geschrieben."),
                             [](const ExportOptions& options, const QList<records::Use>& uses) {
                                 return writeReportPdf(buildReport(uses, options.filter, QDateTime::currentDateTime()),
                                                       options.file);
                             });
}

} // namespace

Command reportCommand() {
    return {QStringLiteral("report"),
            QStringLiteral("DATEI.pdf %1\n      schreibt einen druckfertigen Bericht (A4, PDF) je Fahrzeug mit "
                           "Monats- und Gesamtsummen")
                .arg(filterSynopsis),
            run, true};
}

} // namespace cli
