#pragma once

#include "records/UsageQuery.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

namespace cli {

// One line of the report's body, before it is placed on a page.
struct ReportLine {
    enum class Kind { Vehicle, Use, MonthTotal, VehicleTotal, GrandTotal, Nothing };
    Kind kind;
    QStringList cells; // Use: employee, start, end, km; totals: label, km; Vehicle and Nothing: the text
    QString vehicle;   // the heading of the vehicle the line belongs to, repeated on a following page
    QString note = {}; // Use: why check lists it, printed as a footnote on the line's page; empty: plausible
};

// What the printed report says, page by page the same header.
struct Report {
    QString title;
    QString period;    // "Zeitraum: 01.03.2024 – 31.03.2024"
    QString selection; // "Auswahl: Kfz B-KF 123", empty when every vehicle and employee is in it
    QString printed;   // "Gedruckt am 22.12.2026"
    QString changes;   // on the first page: how many of the uses were edited after they were entered
    QList<ReportLine> lines;
};

// What the report says beside the uses: why check lists some of them, and which were edited later.
struct ReportFindings {
    QHash<qint64, QString> reasons; // by record id: "Ende vor Beginn; Kilometer fehlen"
    QSet<qint64> edited;            // ids with an edit in the change history
    bool known = false;             // false: the report says nothing about either
};

// Groups the uses (ordered by start) by vehicle, and in each vehicle by month, with their totals.
Report buildReport(const QList<records::Use>& uses, const records::UsageFilter& filter, const QDateTime& printedAt,
                   const ReportFindings& findings = {});

// Kilometres as the report prints them: German digits, at most two decimals ("1.234,5").
QString reportKm(double km);

} // namespace cli
