/*
 * Makes up the texts of report pages from page and row numbers alone, so the same numbers give the
 * same text on every run and nothing needs to be stored.
 */
#include "PagePlan.h"

namespace {

const QStringList firstNames{QStringLiteral("Anna"),  QStringLiteral("Jürgen"), QStringLiteral("Özlem"),
                             QStringLiteral("Björn"), QStringLiteral("Käthe"),  QStringLiteral("Sven")};
const QStringList lastNames{QStringLiteral("Müller"), QStringLiteral("Weiß"),     QStringLiteral("Schäfer"),
                            QStringLiteral("Groß"),   QStringLiteral("Kowalski"), QStringLiteral("Yılmaz")};

QString two(int value) {
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

} // namespace

QStringList PagePlan::cells(int page, int row) {
    // Numbers the rows through all pages: page 2, row 5 gives 93, and with it Björn Weiß (93),
    // 10.04.2024 15:33 to 17:51 and 103,3 km.
    const int n = page * rowsPerPage + row;
    const QString name = firstNames[n % firstNames.size()] + QLatin1Char(' ') + lastNames[(n / 7) % lastNames.size()] +
                         QStringLiteral(" (%1)").arg(n % 97);
    // Days stop at 28 so that the date exists in every month, and hours at 17 so that two more
    // stay within the day.
    const int day = 1 + n % 28, month = 1 + (n / 28) % 12, hour = 6 + n % 12;
    const QString date = two(day) + QLatin1Char('.') + two(month) + QStringLiteral(".2024 ");
    return {name, date + two(hour) + QLatin1Char(':') + two(n % 60),
            date + two(hour + 2) + QLatin1Char(':') + two((n * 7) % 60),
            QString::number(10 + n % 900) + QLatin1Char(',') + QString::number(n % 10)};
}

QString PagePlan::monthTotal(int page, int row) {
    return QStringLiteral("Summe %1/2024: %2 km").arg(1 + (page + row) % 12).arg(1000 + page * 3 + row);
}

QString PagePlan::vehicle(int page) {
    return QStringLiteral("B-KF %1").arg(100 + page % 25);
}

QString PagePlan::pageNumber(int page, int pages) {
    return QStringLiteral("Seite %1 von %2").arg(page + 1).arg(pages);
}
