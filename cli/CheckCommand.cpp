#include "cli/CheckCommand.h"

#include "cli/CsvWriter.h"
#include "cli/ExportCommand.h"
#include "cli/ExportOptions.h"
#include "cli/TerminalText.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace cli {

namespace {

const QString csvOption = QStringLiteral("csv");

QByteArray csvDocument(const records::Plausibility::Checker& checker) {
    QList<QStringList> records{{QStringLiteral("Nr."), QStringLiteral("Befund")}};
    for (const qint64 id : checker.ids())
        records << QStringList{
            QString::number(id),
            Csv::textCell(records::Plausibility::reasons(checker.findings().value(id)).join(QStringLiteral("; ")))};
    return Csv::document(records);
}

QString summary(const records::Plausibility::Checker& checker, qsizetype found) {
    if (found == 0)
        return QStringLiteral("Keine Auffälligkeiten in %1.").arg(usesCount(checker.checked()));
    return QStringLiteral("Auffällig: %1 von %2.").arg(QString::number(found), usesCount(checker.checked()));
}

} // namespace

QString CheckCommand::description() const {
    return QStringLiteral("Listet jede unplausible Fahrt mit ihren Gründen; Rückgabewert 1, wenn es eine gibt.");
}

QList<QCommandLineOption> CheckCommand::options() const {
    return filterOptions() + QList<QCommandLineOption>{{csvOption,
                                                        QStringLiteral("Schreibt die Befunde zusätzlich als "
                                                                       "CSV-Datei wie export."),
                                                        QStringLiteral("DATEI.csv")}};
}

QString CheckCommand::take(const QCommandLineParser& parser) {
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("„%1“ gehört nicht zum Aufruf.").arg(parser.positionalArguments().first());
    m_csv = parser.value(csvOption);
    if (parser.isSet(csvOption) && !m_csv.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return QStringLiteral("Der Dateiname „%1“ endet nicht auf .csv.").arg(m_csv);
    return takeFilter(parser, m_filter);
}

int CheckCommand::execute(Context& context) {
    records::UsageFilter filter = m_filter;
    if (!resolveFilter(context, filter))
        return 2;
    const auto checked = records::Plausibility::check(context.db, filter);
    if (const auto* error = std::get_if<records::StoreError>(&checked)) {
        context.err << error->message << Qt::endl;
        return 2;
    }
    const auto& checker = std::get<records::Plausibility::Checker>(checked);
    const QList<qint64> ids = checker.ids();
    noteNothingFound(context, filter, checker.checked());
    for (const qint64 id : ids)
        context.out << findingLine(id, checker.findings().value(id)) << '\n';
    if (!m_csv.isEmpty()) {
        if (const QString error = writeFile(m_csv, csvDocument(checker)); !error.isEmpty()) {
            context.err << error << Qt::endl;
            return 2;
        }
    }
    context.out << summary(checker, ids.size()) << Qt::endl;
    return ids.isEmpty() ? 0 : 1;
}

QString findingLine(qint64 id, const records::Plausibility::Finding& finding) {
    // A registration in the reasons comes from the log and may hold anything.
    return QStringLiteral("Nr. %1: %2")
        .arg(id)
        .arg(TerminalText::line(records::Plausibility::reasons(finding).join(QStringLiteral("; "))));
}

} // namespace cli
