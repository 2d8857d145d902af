#include "cli/ReportCommand.h"

#include "cli/ExportOptions.h"
#include "cli/ReportLayout.h"
#include "cli/ReportPdf.h"

#include <QDir>
#include <QTextStream>

namespace cli {

namespace {

int run(Context& context) {
    const auto parsed = parseExportOptions(context.arguments, QStringLiteral(".pdf"));
    if (const auto* error = std::get_if<QString>(&parsed)) {
        context.err << *error << Qt::endl;
        return 2;
    }
    const ExportOptions& options = std::get<ExportOptions>(parsed);
    const auto uses = records::UsageQuery::uses(context.db, options.filter);
    if (const auto* error = std::get_if<records::StoreError>(&uses)) {
        context.err << error->message << Qt::endl;
        return 1;
    }
    const auto& list = std::get<QList<records::Use>>(uses);
    const Report report = buildReport(list, options.filter, QDateTime::currentDateTime());
    if (QString error = writeReportPdf(report, options.file); !error.isEmpty()) {
        context.err << error << Qt::endl;
        return 1;
    }
    context.out << QStringLiteral("Bericht über %1 nach „%2“ geschrieben.")
                       .arg(usesCount(list.size()), QDir::toNativeSeparators(options.file))
                << Qt::endl;
    return 0;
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
