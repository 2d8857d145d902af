/*
 * Turns uses into the lines of the printed report and words its header, seal and figures.
 * ReportLines takes the uses through vehicle(), use() and finish() and passes finished lines to
 * its sink at once, keeping running totals instead of the uses. Uses must come one vehicle after
 * the other, ordered by start within it, and the header's period and change lines are complete
 * after finish(). buildReport() sends a whole list down this path, grouped by vehicle first, while
 * ReportCommand feeds it from queries, once to count pages and once to draw.
 */
#include "cli/ReportLayout.h"

#include "cli/ExportOptions.h"
#include "cli/HistoryCommand.h"
#include "records/base/Schema.h"
#include "records/base/Seal.h"
#include "records/store/FieldFormat.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace cli {

namespace {

using namespace records::usage;
using Kind = ReportLine::Kind;

const QLocale& german() {
    static const QLocale locale(QLocale::German, QLocale::Germany);
    return locale;
}

// A name with line breaks prints on one line.
QString oneLine(const QString& text) {
    return text.simplified();
}

// Starts in lower case where there is no registration, because the name also stands inside "Summe
// ohne Kennzeichen (…)"; the heading gets its capital from capitalised().
QString vehicleName(const QString& vehicle) {
    return vehicle.isEmpty() ? QStringLiteral("ohne Kennzeichen") : QStringLiteral("Fahrzeug ") + oneLine(vehicle);
}

QString capitalised(QString text) {
    // Needs a text that is not empty; vehicleName() returns none that is.
    text[0] = text[0].toUpper();
    return text;
}

QString monthName(const QDateTime& start) {
    if (!start.isValid())
        return QStringLiteral("ohne Datum");
    return german().standaloneMonthName(start.date().month()) + QLatin1Char(' ') + QString::number(start.date().year());
}

QString dateText(const QDateTime& value) {
    if (!value.isValid())
        return {};
    const QDate date = value.date();
    if (date.year() < 1 || date.year() > 9999)
        return value.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    const QTime time = value.time();
    return records::FieldFormat::displayDateTime(
        records::FieldFormat::ClockFields{date.year(), date.month(), date.day(), time.hour(), time.minute()});
}

// One number per calendar month, so a change of year counts as a change of month: December 2023
// gives 24288, January 2024 gives 24289.
int monthOf(const QDateTime& start) {
    return start.isValid() ? start.date().year() * 12 + start.date().month() : -1;
}

// The vehicles in the report's order; each keeps its uses' order.
QList<QList<records::Use>> byVehicle(const QList<records::Use>& uses) {
    QList<QList<records::Use>> groups;
    for (const records::Use& use : uses) {
        // Compares the exact text: registrations that differ in case form two groups, which
        // reportsBefore() then puts next to each other. first() is valid because a group starts
        // out with a use in it.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const QList<records::Use>& g) { return g.first().text(kfz) == use.text(kfz); });
        if (group == groups.end())
            groups.append({use});
        else
            group->append(use);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return reportsBefore(a.first().text(kfz), b.first().text(kfz));
    });
    return groups;
}

QString selectionLine(const records::UsageFilter& filter) {
    QStringList parts;
    if (!filter.vehicle.isEmpty())
        parts << QStringLiteral("Kfz ") + oneLine(filter.vehicle);
    if (!filter.employee.isEmpty())
        parts << QStringLiteral("Mitarbeiter ") + oneLine(filter.employee);
    return parts.isEmpty() ? QString() : QStringLiteral("Auswahl: ") + parts.join(QStringLiteral("; "));
}

} // namespace

QString chainPin(const records::ChainHead& head) {
    return german().toString(head.entries) + QLatin1Char(' ') + records::Seal::shortSeal(head.seal);
}

ReportLine sealLine(const records::ChainHead& head) {
    if (!head.sealed)
        return {Kind::Seal, {QStringLiteral("Die Änderungshistorie ist noch nicht versiegelt.")}, {}};
    // Sealed but without a seal to show: this must be caught before the lines below, which would
    // otherwise print a pin without its seal.
    if (head.seal.isEmpty())
        return {Kind::Seal,
                {QStringLiteral("Das Siegel der Änderungshistorie fehlt: Der Tabelle %1 fehlt ihre Zeile.")
                     .arg(records::sealTable().name),
                 QStringLiteral("Prüfen: kfz-nutzung history --pruefen")},
                {}};
    const QString entries = head.entries == 1 ? QStringLiteral("1 Eintrag")
                                              : QStringLiteral("%1 Einträge").arg(german().toString(head.entries));
    QStringList lines{
        QStringLiteral("Siegel der Änderungshistorie: %1, %2").arg(entries, records::Seal::shortSeal(head.seal)),
        QStringLiteral("Prüfen: kfz-nutzung history --pruefen --siegel „%1“").arg(chainPin(head)),
    };
    if (head.sealedLaterUpTo > 0)
        lines << QStringLiteral("Die Einträge bis Nr. %1 wurden am %2 nachträglich versiegelt.")
                     .arg(head.sealedLaterUpTo)
                     .arg(stampText(head.sealedLaterAt));
    return {Kind::Seal, lines, {}};
}

QString reportKm(double km) {
    const double rounded = std::round(km * 100.0) / 100.0;
    // Rounding first hides what adding doubles leaves behind: 0.1 + 0.2 becomes 30 hundredths and
    // prints "0,3". A small negative such as -0.001 rounds to minus zero, which the comparison
    // replaces so that no "-0" is printed.
    return german().toString(rounded == 0.0 ? 0.0 : rounded, 'f', QLocale::FloatingPointShortest);
}

bool reportsBefore(const QString& left, const QString& right) {
    // With just one side empty, left comes first exactly when right is the empty one.
    if (left.isEmpty() != right.isEmpty())
        return right.isEmpty();
    const int order = left.compare(right, Qt::CaseInsensitive);
    // Texts equal but for case are still ordered, "B-KF 1" before "b-kf 1", so the result does not
    // depend on the input order; identical texts give false, as std::sort requires.
    return order != 0 ? order < 0 : left < right;
}

void ReportLines::vehicle(const QString& registration) {
    // Must run before the members change: the totals it sends still carry the previous vehicle's
    // name and heading.
    closeVehicle();
    m_registration = registration;
    m_name = vehicleName(registration);
    m_heading = capitalised(m_name);
}

void ReportLines::use(const records::Use& use, const QString& reason, bool edited) {
    if (!m_open) {
        m_open = true;
        m_sink({Kind::Vehicle, {m_heading}, m_heading});
    }
    const QDateTime start = use.dateTime(Nutzung_Beginn);
    const int month = monthOf(start);
    // A month ends when the next use falls in another one. Were the uses not ordered by start, the
    // same month would get several totals.
    if (m_monthUses > 0 && month != m_month)
        closeMonth();
    if (m_monthUses == 0) {
        m_month = month;
        m_monthName = monthName(start);
    }
    const auto distance = use.number(km);
    // A use without a distance prints an empty cell and adds 0 to the sums, but still counts as a
    // use. The reason is filled in last, so a "%1" inside it stays as it is.
    m_sink({Kind::Use,
            {oneLine(use.text(Mitarbeiter)), dateText(start), dateText(use.dateTime(Nutzung_Ende)),
             distance ? reportKm(*distance) : QString()},
            m_heading,
            reason.isEmpty() ? QString() : QStringLiteral("Nr. %1: %2").arg(use.id).arg(oneLine(reason))});
    ++m_monthUses;
    ++m_uses;
    m_monthKm += distance.value_or(0.0);
    m_km += distance.value_or(0.0);
    m_edited += edited ? 1 : 0;
    m_marked += reason.isEmpty() ? 0 : 1;
    // Starts are ordered only within a vehicle, so the earliest and latest are searched for across
    // the whole report; uses without a date are left out.
    if (start.isValid() && (!m_first.isValid() || start < m_first))
        m_first = start;
    if (start.isValid() && (!m_last.isValid() || start > m_last))
        m_last = start;
}

void ReportLines::closeMonth() {
    if (m_monthUses == 0)
        return;
    m_sink({Kind::MonthTotal,
            {QStringLiteral("Summe %1 (%2)").arg(m_monthName, usesCount(m_monthUses)), reportKm(m_monthKm)},
            m_heading});
    // The month moves into the vehicle's sums and is emptied; a count of 0 is what tells use() to
    // open a new month. The grand total is not touched, as use() has already added to it.
    m_vehicleKm += m_monthKm;
    m_vehicleUses += m_monthUses;
    m_monthKm = 0;
    m_monthUses = 0;
}

void ReportLines::closeVehicle() {
    if (!m_open)
        return;
    // The last month has to be closed first, since its figures reach the vehicle's sums only
    // there.
    closeMonth();
    m_sink({Kind::VehicleTotal,
            {QStringLiteral("Summe %1 (%2)").arg(m_name, usesCount(m_vehicleUses)), reportKm(m_vehicleKm)},
            m_heading});
    // Uses without a registration get their own total but are not counted as a vehicle, so a
    // report of nothing else ends with "0 Fahrzeuge".
    if (!m_registration.isEmpty())
        ++m_registered;
    m_open = false;
    m_vehicleKm = 0;
    m_vehicleUses = 0;
}

void ReportLines::finish() {
    closeVehicle();
    // An empty selection prints this sentence and still gets its grand total, with 0 km.
    if (m_uses == 0)
        m_sink({Kind::Nothing, {QStringLiteral("Für diese Auswahl sind keine Fahrten eingetragen.")}, {}});
    const QString count =
        m_registered == 1 ? QStringLiteral("1 Fahrzeug") : QStringLiteral("%1 Fahrzeuge").arg(m_registered);
    m_sink(
        {Kind::GrandTotal, {QStringLiteral("Gesamtsumme (%1, %2)").arg(usesCount(m_uses), count), reportKm(m_km)}, {}});
}

QString ReportLines::periodLine(const records::UsageFilter& filter) const {
    // A period set in the filter is printed as asked for, even if the uses cover less of it.
    // Otherwise the dates found are shown, or none when no use has a valid start.
    if (filter.hasPeriod())
        return QStringLiteral("Zeitraum: ") + periodText(filter);
    if (!m_first.isValid())
        return QStringLiteral("Zeitraum: alle Fahrten");
    return QStringLiteral("Zeitraum: alle Fahrten (%1 – %2)")
        .arg(m_first.toString(QStringLiteral("dd.MM.yyyy")), m_last.toString(QStringLiteral("dd.MM.yyyy")));
}

// ReportCommand compares this text between its two passes, so a changed count makes it start the
// report again.
QString ReportLines::changesLine() const {
    return QStringLiteral("Nach der ersten Eingabe geändert: %1 von %2 (laut Änderungshistorie); "
                          "auffällig: %3 (markiert)")
        .arg(QString::number(m_edited), usesCount(m_uses), QString::number(m_marked));
}

Report reportHeader(const records::UsageFilter& filter, const QDateTime& printedAt) {
    // The values follow the order of Report's fields; the empty ones are period, changes and
    // lines.
    return {QStringLiteral("Kfz-Nutzung – Auswertung"),
            {},
            selectionLine(filter),
            QStringLiteral("Gedruckt am ") + printedAt.toString(QStringLiteral("dd.MM.yyyy")),
            {},
            {}};
}

Report buildReport(const QList<records::Use>& uses, const records::UsageFilter& filter, const QDateTime& printedAt,
                   const ReportFindings& findings) {
    Report report = reportHeader(filter, printedAt);
    // The sink appends to the local report by reference, so the report has to outlive `lines`.
    ReportLines lines([&report](const ReportLine& line) { report.lines.append(line); });
    for (const QList<records::Use>& group : byVehicle(uses)) {
        lines.vehicle(group.first().text(kfz));
        for (const records::Use& use : group)
            lines.use(use, findings.reasons.value(use.id), findings.edited.contains(use.id));
    }
    lines.finish();
    report.period = lines.periodLine(filter);
    // Left empty when the findings are not known, so the page header skips the line instead of
    // claiming that 0 uses were changed.
    if (findings.known)
        report.changes = lines.changesLine();
    return report;
}

} // namespace cli
