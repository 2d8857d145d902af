/*
 * Shared defaults for the engines, built on virtual methods such as comparableDate() and
 * indexedColumn(), so a dialect changes the result by overriding those.
 */
#include "records/dialects/Dialect.h"

namespace records {

QString Dialect::createIndex(const IndexSpec& index) const {
    QStringList parts;
    for (const QString& columnName : index.columns) {
        const Column* column = findColumn(index.table, columnName);
        // A name the table does not define goes into the statement as written.
        if (column && index.comparableDates && column->type == ColumnType::DateTime)
            parts << comparableDate(columnName);
        else
            parts << (column ? indexedColumn(*column) : columnName);
    }
    return QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2 ON %3 (%4)")
        .arg(index.unique ? QStringLiteral("UNIQUE ") : QString(), index.name, index.table,
             parts.join(QStringLiteral(", ")));
}

bool Dialect::builds(const IndexSpec& index) const {
    const QString column = QStringLiteral("Nutzung_Beginn");
    // An unchanged name means this engine compares the date column as stored, so an index on
    // converted dates has no use.
    if (index.onlyForConvertedDates && comparableDate(column) == column)
        return false;
    return !index.expressions || indexesExpressions();
}

std::optional<qint64> Dialect::insertedKey(QSqlQuery& query) const {
    if (!query.next())
        return std::nullopt;
    const qint64 id = query.value(0).toLongLong();
    query.finish(); // SQLite commits only once the statement is done
    return id;
}

} // namespace records
