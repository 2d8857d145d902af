/*
 * Counts rows in a subquery limited to one past the bound; that extra row tells a complete count
 * from one cut short.
 */
#include "records/store/RowCount.h"

#include <QSqlQuery>

namespace records {

std::variant<RowCount, StoreError> countRows(Database& db, const TableSpec& table, qint64 bound) {
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    // The bound is the program's own number, never a value from outside.
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM (SELECT %1 FROM %2 LIMIT %3) counted")
                            .arg(table.key, table.name, QString::number(bound + 1));
    if (!query.exec(sql) || !query.next())
        return db.engineError(query.lastError(), QStringLiteral("Das Zählen der Datensätze"));
    const qint64 rows = query.value(0).toLongLong();
    query.finish();
    // With a bound of 1000, 1001 counted rows give 1000 with atLeast set, while 1000 counted rows
    // are exact.
    return rows > bound ? RowCount{bound, true} : RowCount{rows, false};
}

} // namespace records
