#pragma once

#include <QString>
#include <QStringList>

// The text of a report page as the report fills it: a title, three header lines, a vehicle heading with
// its column heads, then rows of four cells with a month total now and then, and the page number. Every
// page has other names, dates and figures, so no library can reuse a shaped text from the page before.
struct PagePlan {
    static constexpr int rowsPerPage = 44;
    static constexpr int rowsPerMonth = 11;

    QString title = QStringLiteral("Kfz-Nutzung – Auswertung");
    QString printed = QStringLiteral("Gedruckt am 03.01.2027");
    QString period = QStringLiteral("Zeitraum: 01.01.2024 – 31.12.2024");
    QString changes = QStringLiteral("Änderungen: 12 der 105.288 Fahrten wurden nach der Erfassung geändert");

    // Employee, start, end, km of row `row` on page `page`.
    static QStringList cells(int page, int row);
    static QString monthTotal(int page, int row);
    static QString vehicle(int page);
    static QString pageNumber(int page, int pages);
};
