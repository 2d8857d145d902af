#include "cli/ReportLayout.h"

#include "cli/ExportOptions.h"
#include "records/Schema.h"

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

QString vehicleName(const QString& vehicle) {
    return vehicle.isEmpty() ? QStringLiteral("ohne Kennzeichen") : QStringLiteral("Fahrzeug ") + oneLine(vehicle);
}

QString capitalised(QString text) {
    text[0] = text[0].toUpper();
    return text;
}

QString monthName(const QDateTime& start) {
    if (!start.isValid())
        return QStringLiteral("ohne Datum");
    return german().standaloneMonthName(start.date().month()) + QLatin1Char(' ') + QString::number(start.date().year());
}

QString dateText(const QDateTime& value) {
    return value.isValid() ? value.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString();
}

// The vehicles in alphabetical order, uses without a registration last; each keeps its uses' order.
QList<QList<records::Use>> byVehicle(const QList<records::Use>& uses) {
    QList<QList<records::Use>> groups;
    for (const records::Use& use : uses) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const QList<records::Use>& g) { return g.first().text(kfz) == use.text(kfz); });
        if (group == groups.end())
            groups.append({use});
        else
            group->append(use);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        const QString left = a.first().text(kfz), right = b.first().text(kfz);
        if (left.isEmpty() != right.isEmpty())
            return right.isEmpty();
        const int order = left.compare(right, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : left < right;
    });
    return groups;
}

double kmOf(const records::Use& use) {
    return use.number(km).value_or(0.0);
}

ReportLine useLine(const records::Use& use, const QString& heading, const ReportFindings& findings) {
    const auto distance = use.number(km);
    return {Kind::Use,
            {oneLine(use.text(Mitarbeiter)), dateText(use.dateTime(Nutzung_Beginn)),
             dateText(use.dateTime(Nutzung_Ende)), distance ? reportKm(*distance) : QString()},
            heading,
            findings.reasons.contains(use.id)
                ? QStringLiteral("Nr. %1: %2").arg(use.id).arg(oneLine(findings.reasons.value(use.id)))
                : QString()};
}

QString changesLine(const QList<records::Use>& uses, const ReportFindings& findings) {
    if (!findings.known)
        return {};
    const auto edited = std::count_if(uses.cbegin(), uses.cend(),
                                      [&](const records::Use& use) { return findings.edited.contains(use.id); });
    const auto marked = std::count_if(uses.cbegin(), uses.cend(),
                                      [&](const records::Use& use) { return findings.reasons.contains(use.id); });
    return QStringLiteral("Nach der ersten Eingabe geändert: %1 von %2 (laut Änderungshistorie); "
                          "auffällig: %3 (markiert)")
        .arg(QString::number(edited), usesCount(uses.size()), QString::number(marked));
}

void addVehicle(QList<ReportLine>& lines, const QList<records::Use>& uses, const ReportFindings& findings) {
    const QString name = vehicleName(uses.first().text(kfz));
    const QString heading = capitalised(name);
    lines.append({Kind::Vehicle, {heading}, heading});
    double vehicleKm = 0;
    for (qsizetype i = 0; i < uses.size();) {
        const QString month = monthName(uses[i].dateTime(Nutzung_Beginn));
        double monthKm = 0;
        qsizetype count = 0;
        for (; i < uses.size() && monthName(uses[i].dateTime(Nutzung_Beginn)) == month; ++i, ++count) {
            lines.append(useLine(uses[i], heading, findings));
            monthKm += kmOf(uses[i]);
        }
        lines.append({Kind::MonthTotal,
                      {QStringLiteral("Summe %1 (%2)").arg(month, usesCount(count)), reportKm(monthKm)},
                      heading});
        vehicleKm += monthKm;
    }
    lines.append({Kind::VehicleTotal,
                  {QStringLiteral("Summe %1 (%2)").arg(name, usesCount(uses.size())), reportKm(vehicleKm)},
                  heading});
}

QString periodLine(const QList<records::Use>& uses, const records::UsageFilter& filter) {
    if (filter.hasPeriod())
        return QStringLiteral("Zeitraum: ") + periodText(filter);
    QDateTime first, last;
    for (const records::Use& use : uses) {
        const QDateTime start = use.dateTime(Nutzung_Beginn);
        if (start.isValid() && (!first.isValid() || start < first))
            first = start;
        if (start.isValid() && (!last.isValid() || start > last))
            last = start;
    }
    if (!first.isValid())
        return QStringLiteral("Zeitraum: alle Fahrten");
    return QStringLiteral("Zeitraum: alle Fahrten (%1 – %2)")
        .arg(first.toString(QStringLiteral("dd.MM.yyyy")), last.toString(QStringLiteral("dd.MM.yyyy")));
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

QString reportKm(double km) {
    const double rounded = std::round(km * 100.0) / 100.0;
    return german().toString(rounded == 0.0 ? 0.0 : rounded, 'f', QLocale::FloatingPointShortest);
}

Report buildReport(const QList<records::Use>& uses, const records::UsageFilter& filter, const QDateTime& printedAt,
                   const ReportFindings& findings) {
    Report report{QStringLiteral("Kfz-Nutzung – Auswertung"),
                  periodLine(uses, filter),
                  selectionLine(filter),
                  QStringLiteral("Gedruckt am ") + printedAt.toString(QStringLiteral("dd.MM.yyyy")),
                  changesLine(uses, findings),
                  {}};
    const QList<QList<records::Use>> vehicles = byVehicle(uses);
    for (const QList<records::Use>& group : vehicles)
        addVehicle(report.lines, group, findings);
    if (vehicles.isEmpty())
        report.lines.append({Kind::Nothing, {QStringLiteral("Für diese Auswahl sind keine Fahrten eingetragen.")}, {}});
    double total = 0;
    for (const records::Use& use : uses)
        total += kmOf(use);
    const auto registered = std::count_if(vehicles.cbegin(), vehicles.cend(),
                                          [](const auto& group) { return !group.first().text(kfz).isEmpty(); });
    const QString count =
        registered == 1 ? QStringLiteral("1 Fahrzeug") : QStringLiteral("%1 Fahrzeuge").arg(registered);
    report.lines.append({Kind::GrandTotal,
                         {QStringLiteral("Gesamtsumme (%1, %2)").arg(usesCount(uses.size()), count), reportKm(total)},
                         {}});
    return report;
}

} // namespace cli
