#pragma once

#include "records/history/ChainHead.h"
#include "records/store/UsageQuery.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>

namespace cli {

// One line of the report's body, before it is placed on a page.
struct ReportLine {
    enum class Kind { Vehicle, Use, MonthTotal, VehicleTotal, GrandTotal, Nothing, Seal };
    Kind kind;
    // Use: employee, start, end, km; totals: label, km; Vehicle and Nothing: the text; Seal: its lines
    QStringList cells;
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

// Makes the report's lines as the uses come: one vehicle after the other, each vehicle's uses by start. It
// holds the running totals only, and what the header needs once all uses have come.
class ReportLines {
public:
    using Sink = std::function<void(const ReportLine&)>;
    explicit ReportLines(Sink sink)
        : m_sink(std::move(sink)) {}

    // The uses of this registration come next; a vehicle without any prints nothing.
    void vehicle(const QString& registration);
    // `reason`: why check lists the use; empty when it does not.
    void use(const records::Use& use, const QString& reason, bool edited);
    // The totals of the last vehicle and of the whole report.
    void finish();

    qint64 uses() const { return m_uses; }
    // The header's lines that depend on the uses; known after finish().
    QString periodLine(const records::UsageFilter& filter) const;
    QString changesLine() const;

private:
    void closeMonth();
    void closeVehicle();

    Sink m_sink;
    QString m_registration, m_name, m_heading;
    bool m_open = false; // the vehicle's heading is out
    int m_month = 0;     // year * 12 + month of the open month; -1 without a date
    QString m_monthName;
    qint64 m_monthUses = 0, m_vehicleUses = 0, m_uses = 0, m_edited = 0, m_marked = 0;
    double m_monthKm = 0, m_vehicleKm = 0, m_km = 0;
    qint64 m_registered = 0; // vehicles with a registration and uses
    QDateTime m_first, m_last;
};

// The report's order of vehicles: alphabetical, uses without a registration last.
bool reportsBefore(const QString& left, const QString& right);

// The header of every page, with the lines that depend on the uses left empty.
Report reportHeader(const records::UsageFilter& filter, const QDateTime& printedAt);

// Groups the uses (ordered by start) by vehicle, and in each vehicle by month, with their totals.
Report buildReport(const QList<records::Use>& uses, const records::UsageFilter& filter, const QDateTime& printedAt,
                   const ReportFindings& findings = {});

// The history's seal as `history --pruefen --siegel` takes it: "1.234 1a2b 3c4d 5e6f 7a8b".
QString chainPin(const records::ChainHead& head);
// The report's last lines: the seal that pins the history as it stood when the report was made, and how to
// check it later.
ReportLine sealLine(const records::ChainHead& head);

// Kilometres as the report prints them: German digits, at most two decimals ("1.234,5").
QString reportKm(double km);

} // namespace cli
