/*
 * Checks the filtered uses for plausibility, lists the findings together with registrations
 * entered more than once, and on request writes the findings as CSV. take only keeps the options;
 * execute resolves the filter, has the log read in two passes with progress, and then asks the
 * checker for its findings one by one. The CSV target is settled before the first line of the
 * listing, because it decides which stream the listing goes to. A store error ends execute early,
 * and the CSV file is committed only after the last finding.
 */
#include "cli/CheckCommand.h"

#include "cli/CsvWriter.h"
#include "cli/ExportCommand.h"
#include "cli/ExportOptions.h"
#include "cli/Progress.h"
#include "cli/TerminalText.h"

#include "records/files/FileWriter.h"
#include "records/store/Vehicles.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <optional>

namespace cli {

namespace {

const QString csvOption = QStringLiteral("csv");

// The unique key on the registration is added once no entry is left twice: the README says how.
QString duplicateLine(const records::Vehicles::Duplicate& duplicate) {
    QStringList ids;
    for (const qint64 id : duplicate.ids)
        ids << QString::number(id);
    return QStringLiteral("Fahrzeugliste: „%1“ steht %2-mal darin (Firmenfahrzeuge.id %3); bitte bis auf einen "
                          "Eintrag löschen.")
        .arg(TerminalText::line(duplicate.registration))
        .arg(duplicate.ids.size())
        .arg(ids.join(QStringLiteral(", ")));
}

QString summary(qint64 checked, qint64 found) {
    if (found == 0)
        return QStringLiteral("Keine Auffälligkeiten in %1.").arg(usesCount(checked));
    return QStringLiteral("Auffällig: %1 von %2.").arg(QString::number(found), usesCount(checked));
}

// The findings as export writes its file: written as they come, in place of an older file only once whole.
class FindingsCsv {
public:
    explicit FindingsCsv(records::FileTarget target)
        : m_file(std::move(target)) {
        // A constructor cannot return an error, so the first failure stays in m_error: add then
        // writes nothing more, and commit hands the error out.
        m_error = m_file.open();
        if (!m_error)
            m_error = m_file.write(Csv::byteOrderMark);
        add({QStringLiteral("Nr."), QStringLiteral("Befund")});
    }
    void add(const QStringList& fields) {
        if (!m_error)
            m_error = m_file.write(Csv::record(fields).toUtf8());
    }
    // After a failed write m_file.commit() is not called, so an incomplete file does not take the
    // place of an older one.
    [[nodiscard]] records::MaybeError commit() { return m_error ? m_error : m_file.commit(); }
    const records::FileTarget& target() const { return m_file.target(); }

private:
    records::FileWriter m_file;
    records::MaybeError m_error;
};

// Both passes read every use the filter lets through; each is counted on its own.
std::variant<records::Plausibility::Checker, records::StoreError>
checkWithProgress(Context& context, const records::UsageFilter& filter) {
    using records::Plausibility::Pass;
    // The uses are counted beforehand only if progress will be shown; otherwise the total stays 0.
    const qint64 total = Progress::shown(context.err, &context.out) ? usesToRead(context, filter) : 0;
    Progress progress(context.err, QStringLiteral("Fahrten (Durchgang 1 von 2)"), total, &context.out);
    // Starts as the first pass, so the first call with another pass restarts the display. With 500
    // uses it counts to 500 twice, not once to 1000.
    Pass counted = Pass::ByVehicle;
    auto checked = records::Plausibility::check(context.db, filter, [&progress, &counted, total](Pass pass) {
        if (pass != counted) {
            counted = pass;
            progress.restart(QStringLiteral("Fahrten (Durchgang 2 von 2)"), total);
        }
        progress.step();
    });
    progress.finish();
    return checked;
}

} // namespace

QString CheckCommand::description() const {
    return QStringLiteral("Listet jede unplausible Fahrt mit ihren Gründen; Rückgabewert 1, wenn es eine gibt.");
}

QList<QCommandLineOption> CheckCommand::options() const {
    return filterOptions() + QList<QCommandLineOption>{{csvOption,
                                                        QStringLiteral("Schreibt die Befunde zusätzlich als "
                                                                       "CSV-Datei wie export; - für die "
                                                                       "Standardausgabe."),
                                                        QStringLiteral("DATEI.csv")}};
}

records::MaybeError CheckCommand::take(const QCommandLineParser& parser) {
    // Empty means no CSV to execute. The test below therefore goes by isSet: --csv with an empty
    // value is refused, not taken for a missing option. Befunde.CSV passes, as case does not
    // matter.
    m_csv = parser.value(csvOption);
    if (parser.isSet(csvOption) && !m_csv.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) &&
        m_csv != QLatin1String("-"))
        return usageError(QStringLiteral("Der Dateiname „%1“ endet nicht auf .csv.").arg(m_csv));
    return takeFilter(parser, m_filter);
}

Command::Result CheckCommand::execute(Context& context) {
    // Resolved on a copy, so m_filter keeps what the command line said.
    records::UsageFilter filter = m_filter;
    if (auto error = resolveFilter(context, filter))
        return *error;
    auto checked = checkWithProgress(context, filter);
    if (const auto* error = std::get_if<records::StoreError>(&checked))
        return *error;
    auto checker = std::get<records::Plausibility::Checker>(std::move(checked));
    // Read before anything is listed, so that a failure here does not leave half a listing behind.
    const auto duplicates = records::Vehicles::duplicates(context.db);
    if (const auto* error = std::get_if<records::StoreError>(&duplicates))
        return *error;
    noteNothingFound(context, filter, checker.checked());
    std::optional<FindingsCsv> csv;
    if (!m_csv.isEmpty()) {
        auto target = listingTarget(context, m_csv);
        if (const auto* refusal = std::get_if<records::StoreError>(&target))
            return *refusal;
        csv.emplace(std::get<records::FileTarget>(std::move(target)));
    }
    // With the findings' file on standard output, the listing goes to stderr.
    QTextStream& listing = csv ? reportStream(context, csv->target()) : context.out;
    for (const records::Vehicles::Duplicate& duplicate : std::get<QList<records::Vehicles::Duplicate>>(duplicates))
        listing << duplicateLine(duplicate) << '\n';
    qint64 found = 0;
    const auto failed = checker.forEachFinding([&](qint64 id, const records::Plausibility::Finding& finding) {
        ++found;
        listing << findingLine(id, finding) << '\n';
        if (csv)
            csv->add({QString::number(id),
                      Csv::textCell(records::Plausibility::reasons(finding).join(QStringLiteral("; ")))});
    });
    // Lines already listed stay printed, but this return comes before the commit, so the CSV file
    // is not put in place.
    if (failed)
        return *failed;
    // Committed before the summary: if the file cannot be finished, the command ends with that
    // error and status 2 instead of a closing line that sounds like success.
    if (csv) {
        if (auto error = csv->commit())
            return *error;
    }
    listing << summary(checker.checked(), found) << Qt::endl;
    // A registration entered twice is enough for status 1, even with found at 0.
    return found == 0 && std::get<QList<records::Vehicles::Duplicate>>(duplicates).isEmpty() ? 0 : 1;
}

// The number is filled in first and the reasons last, so a percent sign in them is not taken for a
// place still to be filled.
QString findingLine(qint64 id, const records::Plausibility::Finding& finding) {
    // A registration in the reasons comes from the log and may hold anything.
    return QStringLiteral("Nr. %1: %2")
        .arg(id)
        .arg(TerminalText::line(records::Plausibility::reasons(finding).join(QStringLiteral("; "))));
}

} // namespace cli
