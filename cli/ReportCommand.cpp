#include "cli/ReportCommand.h"

#include "cli/ExportOptions.h"
#include "cli/Progress.h"
#include "cli/ReportLayout.h"
#include "cli/ReportPdf.h"
#include "cli/ReportReasons.h"
#include "cli/TerminalText.h"

#include <QLocale>
#include <QTextStream>

#include <algorithm>

namespace cli {

ReportCommand::ReportCommand()
    : FilteredUsesCommand(QStringLiteral(".pdf")) {}

QString ReportCommand::description() const {
    return QStringLiteral("Schreibt einen druckfertigen Bericht (A4, PDF) je Fahrzeug mit Monats- und Gesamtsummen.");
}

// The uses are read vehicle by vehicle, each vehicle through the index on its registration, once to count
// the pages and once to draw them; between the passes only the header's figures are kept.
Command::Result ReportCommand::execute(Context& context) {
    records::UsageFilter filter = exportOptions().filter;
    const auto refuse = [&context](const QString& message) {
        context.err << TerminalText::message(message) << Qt::endl;
        return 1;
    };
    if (auto error = resolveFilter(context, filter))
        return *error;
    // A PDF is a file of its own: a device or a pipe is refused.
    auto target = records::FileTarget::resolve(exportOptions().file, records::FileTarget::Accepts::FilesOnly,
                                               records::logFiles(context.db));
    if (const auto* refusal = std::get_if<records::StoreError>(&target))
        return *refusal;
    records::FileWriter file(std::get<records::FileTarget>(std::move(target)));
    auto collected = ReportReasons::collect(context.db, filter);
    if (const auto* error = std::get_if<QString>(&collected))
        return refuse(*error);
    auto& reasons = std::get<ReportReasons>(collected);
    auto registrations = records::UsageQuery::vehicleTexts(context.db, filter);
    if (const auto* error = std::get_if<records::StoreError>(&registrations))
        return *error;
    QStringList& vehicles = std::get<QStringList>(registrations);
    std::sort(vehicles.begin(), vehicles.end(), reportsBefore);

    const QDateTime printedAt = QDateTime::currentDateTime();
    // Until the first pass has counted them, the header's lines hold a stand-in of the same height.
    QString period = QStringLiteral("Zeitraum"), changes = QStringLiteral("Änderungen");
    qint64 count = 0;
    const auto header = [&] {
        Report report = reportHeader(filter, printedAt);
        report.period = period;
        report.changes = changes;
        return report;
    };
    Progress progress(context.err, QStringLiteral("Fahrten gezählt"),
                      Progress::shown(context.err) ? usesToRead(context, filter) : 0);
    const auto lines = [&](const ReportLines::Sink& place, bool drawn) -> QString {
        const ReportLines::Sink counted = [&place, &progress](const ReportLine& line) {
            if (line.kind == ReportLine::Kind::Use)
                progress.step();
            place(line);
        };
        ReportLines made(drawn ? place : counted);
        for (const QString& vehicle : std::as_const(vehicles)) {
            made.vehicle(vehicle);
            const auto error = records::UsageQuery::forEachOfVehicle(
                context.db, filter, vehicle, [&](const records::Use& use, bool edited) {
                    // Laying out needs to know only whether a use has a footnote, not what it says.
                    const QString reason = drawn                      ? reasons.reason(use.id)
                                           : reasons.contains(use.id) ? QStringLiteral("…")
                                                                      : QString();
                    made.use(use, reason, edited);
                });
            if (error)
                return error->message;
        }
        made.finish();
        if (!reasons.error().isEmpty())
            return reasons.error();
        // Read after the uses: every change the report shows is then in the chain its seal pins.
        const auto head = records::ChainHead::read(context.db);
        if (const auto* headError = std::get_if<records::StoreError>(&head))
            return headError->message;
        place(sealLine(std::get<records::ChainHead>(head)));
        if (drawn)
            return made.periodLine(filter) == period && made.changesLine() == changes && made.uses() == count
                       ? QString()
                       : reportChanged;
        period = made.periodLine(filter);
        changes = made.changesLine();
        count = made.uses();
        return {};
    };
    // A change by another desk between the passes is rare: the report is made again, a few times at most.
    QString error;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || error == reportChanged); ++attempt)
        error = writeReportPdf(header, lines, file, [&progress](int page, int pages) {
            if (page == 1) {
                progress.say(
                    QStringLiteral("Der Bericht hat %1 Seiten.").arg(QLocale(QLocale::German).toString(pages)));
                progress.restart(QStringLiteral("Seiten"), pages);
            }
            progress.step();
        });
    progress.finish();
    if (!error.isEmpty())
        return refuse(error);
    noteNothingFound(context, filter, count);
    context.out << QStringLiteral("Bericht über %1 nach „%2“ geschrieben.")
                       .arg(usesCount(count), TerminalText::line(file.target().shown()))
                << Qt::endl;
    return 0;
}

} // namespace cli
