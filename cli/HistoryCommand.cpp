#include "cli/HistoryCommand.h"

#include "cli/TerminalText.h"
#include "records/FieldFormat.h"
#include "records/History.h"
#include "records/Schema.h"
#include "records/UsageQuery.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <QTimeZone>

namespace cli {

namespace {

const QString von = QStringLiteral("von");
const QString bis = QStringLiteral("bis");

using records::History::Change;
using records::History::changeName;

// Names may hold line breaks, and texts other programs stored even terminal control sequences.
QString printable(const QString& text) {
    return TerminalText::line(text);
}

QString shown(const QVariantList& values, int column) {
    const QString text =
        records::FieldFormat::display(records::usageTable().columns.at(column).type, values.at(column));
    return text.isEmpty() ? QStringLiteral("–") : printable(text);
}

QString describe(const records::HistoryQuery::Entry& entry) {
    const QString& change = entry.change;
    if (change == changeName(Change::Neu))
        return QStringLiteral("neu angelegt");
    if (change == changeName(Change::Geaendert))
        return entry.after.isEmpty() ? QStringLiteral("geändert, Stand vorher") : QStringLiteral("geändert");
    if (change == changeName(Change::Geloescht))
        return QStringLiteral("gelöscht, letzter Stand");
    return printable(change); // "wiederhergestellt", or a kind some later version writes
}

} // namespace

QString recordLine(const QVariantList& values) {
    using namespace records::usage;
    const QString distance = shown(values, km) + QStringLiteral(" km");
    return QStringLiteral("%1 | %2 bis %3 | %4 | %5")
        .arg(shown(values, Mitarbeiter), shown(values, Nutzung_Beginn), shown(values, Nutzung_Ende), distance,
             shown(values, kfz));
}

QStringList changedFields(const QVariantList& before, const QVariantList& after) {
    const auto& columns = records::usageTable().columns;
    QStringList lines;
    for (int column = 0; column < columns.size(); ++column) {
        const QString old = shown(before, column);
        const QString now = shown(after, column);
        if (old != now)
            lines << QStringLiteral("%1: %2 → %3").arg(columns[column].label, old, now);
    }
    if (lines.isEmpty())
        lines << QStringLiteral("keine Änderung der Werte");
    return lines;
}

namespace {

// The stamp is kept in UTC and shown in the desk's own zone. Qt's zone data gives the offset; the C
// library's conversion would cost more than everything else in a long listing.
// A zone Qt cannot name (TZ as a path to a zone file) is left to the C library.
const QTimeZone& localZone() {
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone;
}

QString stampText(const QDateTime& utc) {
    const QString format = QStringLiteral("dd.MM.yyyy HH:mm:ss");
    if (!utc.isValid())
        return QStringLiteral("–");
    if (!localZone().isValid())
        return utc.toLocalTime().toString(format);
    return utc.addSecs(localZone().offsetFromUtc(utc)).toString(format);
}

// A bound typed as a clock time of the desk's zone, as the instant the stamps are compared with.
QDateTime instantOf(const QDateTime& clockTime) {
    if (!localZone().isValid())
        return QDateTime(clockTime.date(), clockTime.time(), Qt::LocalTime).toUTC();
    return QDateTime(clockTime.date(), clockTime.time(), localZone()).toUTC();
}

} // namespace

QString entryText(const records::HistoryQuery::Entry& entry) {
    const QString body = entry.after.isEmpty()
                             ? recordLine(entry.values)
                             : changedFields(entry.values, entry.after).join(QStringLiteral("\n    "));
    return QStringLiteral("%1  Nr. %2  %3  (%4)\n    %5")
        .arg(stampText(entry.time))
        .arg(entry.id)
        .arg(describe(entry), printable(entry.user), body);
}

std::optional<qint64> parseId(const QString& text) {
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok && id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

QString HistoryCommand::description() const {
    return QStringLiteral("Zeigt die Änderungshistorie eines Datensatzes oder des ganzen Fahrtenbuchs, neueste "
                          "zuerst.");
}

QList<Command::Argument> HistoryCommand::positionalArguments() const {
    return {{QStringLiteral("[ID]"), QStringLiteral("Die Nummer eines Datensatzes; ohne sie die ganze Historie.")}};
}

QList<QCommandLineOption> HistoryCommand::options() const {
    return {{von, QStringLiteral("Nur Änderungen an oder nach DATUM (01.03.2024 oder 01.03.2024 08:00)."),
             QStringLiteral("DATUM")},
            {bis, QStringLiteral("Nur Änderungen an oder vor DATUM (ein Datum ohne Uhrzeit zählt ganz)."),
             QStringLiteral("DATUM")}};
}

QString HistoryCommand::take(const QCommandLineParser& parser) {
    m_from = m_until = QDateTime();
    for (const QString& bound : {von, bis}) {
        if (!parser.isSet(bound))
            continue;
        const QString text = parser.value(bound);
        const QDateTime value =
            bound == von ? records::UsageQuery::periodStart(text) : records::UsageQuery::periodEnd(text);
        if (!value.isValid())
            return QStringLiteral("„%1“ ist bei --%2 kein gültiges Datum. Erwartet wird ein Datum wie 01.03.2024 "
                                  "oder 01.03.2024 08:00.")
                .arg(text, bound);
        (bound == von ? m_from : m_until) = instantOf(value);
    }
    if (m_from.isValid() && m_until.isValid() && m_from > m_until)
        return QStringLiteral("Der Zeitraum endet vor seinem Beginn (--von nach --bis).");
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1)
        return QStringLiteral("Es wird höchstens eine Datensatznummer angegeben; „%1“ ist zu viel.").arg(arguments[1]);
    m_id.reset();
    if (!arguments.isEmpty()) {
        m_id = parseId(arguments.first());
        if (!m_id)
            return QStringLiteral("„%1“ ist keine Datensatznummer.").arg(arguments.first());
    }
    return {};
}

// Each entry is written as it is read; the stream's own buffer collects them, flushed once at the end.
int HistoryCommand::execute(Context& context) {
    qint64 shownCount = 0;
    const auto error = records::HistoryQuery::forEachEntry(
        context.db, m_id, [this, &context, &shownCount](const records::HistoryQuery::Entry& entry) {
            if ((m_from.isValid() && entry.time < m_from) || (m_until.isValid() && entry.time > m_until))
                return;
            context.out << entryText(entry) << '\n';
            ++shownCount;
        });
    if (error) {
        context.out.flush();
        context.err << TerminalText::message(error->message) << Qt::endl;
        return 1;
    }
    if (shownCount == 0 && (m_from.isValid() || m_until.isValid())) {
        context.out << QStringLiteral("Im angegebenen Zeitraum gibt es keine Einträge in der Änderungshistorie.")
                    << '\n';
    } else if (shownCount == 0) {
        context.out
            << (m_id
                    ? QStringLiteral("Zum Datensatz Nr. %1 gibt es keine Einträge in der Änderungshistorie.").arg(*m_id)
                    : QStringLiteral("Die Änderungshistorie ist leer."))
            << '\n';
    }
    context.out.flush();
    return 0;
}

} // namespace cli
