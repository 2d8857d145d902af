#include "records/history/HistoryQuery.h"

#include "records/base/Schema.h"
#include "records/dialects/SqliteRows.h"
#include "records/store/FieldFormat.h"
#include "records/store/History.h"
#include "records/store/Transaction.h"

#include <QSqlError>
#include <QSqlQuery>

namespace records::HistoryQuery {

const QString restoredChange = History::changeName(History::Change::Wiederhergestellt);

namespace {

const QString restoring = QStringLiteral("Das Wiederherstellen des Datensatzes");

const QString onlyDeleted = QStringLiteral("Der Datensatz ist vorhanden; wiederhergestellt werden nur gelöschte.");

StoreError refused(StoreError::Kind kind, qint64 id, const QString& reason) {
    return {kind, QStringLiteral("%1 Nr. %2 ist nicht möglich.\n%3").arg(restoring).arg(id).arg(reason)};
}

// A row of QSqlQuery read through the calls SqliteRows has, so that one reading serves both.
class QtRow {
public:
    explicit QtRow(const QSqlQuery& query)
        : m_query(query) {}
    qint64 integer(int column) const { return m_query.value(column).toLongLong(); }
    void read(int column, QVariant& value) const { value = m_query.value(column); }
    void readText(int column, QString& text) const { text = m_query.value(column).toString(); }

private:
    const QSqlQuery& m_query;
};

// Fills `entry` in place, so that a long listing reuses its lists; `stamp` holds the stored time.
template <typename Row> void readEntry(const Row& row, Entry& entry, QVariant& stamp) {
    entry.historyId = row.integer(0);
    entry.id = row.integer(1);
    const int columns = int(usageTable().columns.size());
    entry.values.resize(columns);
    for (int i = 0; i < columns; ++i)
        row.read(2 + i, entry.values[i]);
    row.readText(2 + columns, entry.change);
    row.read(3 + columns, stamp);
    entry.time = FieldFormat::readStored(stamp);
    row.readText(4 + columns, entry.user);
}

bool recordExists(Database& db, qint64 id, QSqlError* error) {
    QSqlQuery query(db.connection());
    query.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE id = :id").arg(usageTable().name));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec())
        *error = query.lastError();
    return query.next();
}

// The newest entry of record `id`: its Historie_id and kind; nothing when there is none.
std::optional<std::pair<qint64, QString>> newestEntry(Database& db, qint64 id, QSqlError* error) {
    QSqlQuery query(db.connection());
    query.prepare(QStringLiteral("SELECT Historie_id, Aenderung FROM %1 WHERE id = :id "
                                 "ORDER BY Historie_id DESC LIMIT 1")
                      .arg(History::tableName));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec())
        *error = query.lastError();
    if (!query.next())
        return std::nullopt;
    return std::pair(query.value(0).toLongLong(), query.value(1).toString());
}

[[nodiscard]] MaybeError checkRestorable(Database& db, qint64 id, qint64* historyId) {
    QSqlError error;
    const bool exists = recordExists(db, id, &error);
    const auto newest = error.isValid() ? std::nullopt : newestEntry(db, id, &error);
    if (error.isValid())
        return db.engineError(error, restoring);
    if (exists)
        return refused(StoreError::Kind::Conflict, id, onlyDeleted);
    if (!newest)
        return refused(StoreError::Kind::Gone, id, QStringLiteral("Die Änderungshistorie kennt ihn nicht."));
    // An edit's entry keeps the version before the edit: the record's last values are then unknown,
    // as it was removed by some other program.
    if (newest->second == History::changeName(History::Change::Geaendert))
        return refused(StoreError::Kind::Gone, id,
                       QStringLiteral("Er wurde nicht mit diesem Programm gelöscht; seine zuletzt gespeicherten "
                                      "Werte sind nicht bekannt."));
    *historyId = newest->first;
    return std::nullopt;
}

bool putBack(Database& db, qint64 historyId, QSqlError* error) {
    const QString columns = usageTable().columnList();
    QSqlQuery query(db.connection());
    query.prepare(QStringLiteral("INSERT INTO %1 (id, %2) SELECT id, %2 FROM %3 WHERE Historie_id = :entry")
                      .arg(usageTable().name, columns, History::tableName));
    query.bindValue(QStringLiteral(":entry"), historyId);
    if (query.exec() && query.numRowsAffected() == 1)
        return true;
    *error = query.lastError();
    return false;
}

const QString readingHistory = QStringLiteral("Das Lesen der Änderungshistorie");

// A table's usage columns read through `alias`, dates as text.
QString columnsOf(const Database& db, const QString& alias) {
    QStringList names;
    for (const Column& column : usageTable().columns) {
        const QString name = alias + QLatin1Char('.') + column.name;
        names << (column.type == ColumnType::DateTime ? db.dateAsText(name) : name);
    }
    return names.join(QStringLiteral(", "));
}

// The version an edit made, column by column: the record's next entry ("n") where there is one, else the
// record as it stands ("u").
// Each column of it is read only where it differs from the entry's stored value (the dialect's NULL-safe
// equality), after a number whose bits say which columns do: an edit changes one or two fields, and a
// value not read costs the driver no text conversion.
QString afterColumns(const Database& db) {
    QStringList changed, values;
    int bit = 1;
    for (const Column& column : usageTable().columns) {
        const auto after = [&column](const auto& read) {
            return QStringLiteral("CASE WHEN n.Historie_id IS NOT NULL THEN %1 ELSE %2 END")
                .arg(read(QStringLiteral("n.") + column.name), read(QStringLiteral("u.") + column.name));
        };
        const QString same =
            QStringLiteral("h.%1 %2 (%3)")
                .arg(column.name, db.dialect().nullSafeEquals(), after([](const QString& name) { return name; }));
        changed << QStringLiteral("CASE WHEN %1 THEN 0 ELSE %2 END").arg(same).arg(bit);
        values << QStringLiteral("CASE WHEN %1 THEN NULL ELSE %2 END")
                      .arg(same, after([&db, &column](const QString& name) {
                               return column.type == ColumnType::DateTime ? db.dateAsText(name) : name;
                           }));
        bit *= 2;
    }
    return changed.join(QStringLiteral(" + ")) + QStringLiteral(", ") + values.join(QStringLiteral(", "));
}

// Each entry with, for an edit, the version the edit made and whether it is known; the engine finds both
// by index, so nothing is kept between entries.
QString entriesStatement(const Database& db, bool oneRecord) {
    return QStringLiteral("SELECT h.Historie_id, h.id, %1, h.Aenderung, %2, h.Benutzer, "
                          "CASE WHEN n.Historie_id IS NOT NULL OR u.id IS NOT NULL THEN 1 ELSE 0 END, %3 "
                          "FROM %4 h LEFT JOIN %4 n ON h.Aenderung = :edit AND n.Historie_id = "
                          "(SELECT MIN(later.Historie_id) FROM %4 later WHERE later.id = h.id AND later.Historie_id > "
                          "h.Historie_id) LEFT JOIN %5 u ON h.Aenderung = :edit2 AND u.id = h.id %6 "
                          "ORDER BY h.Historie_id DESC")
        .arg(columnsOf(db, QStringLiteral("h")), db.dateAsText(QStringLiteral("h.Zeitpunkt")), afterColumns(db),
             History::tableName, usageTable().name, oneRecord ? QStringLiteral("WHERE h.id = :id") : QString());
}

template <typename Row> void readAfterEdit(const Row& row, Entry& entry) {
    const int columns = int(usageTable().columns.size());
    const int known = 5 + columns; // then which columns differ, then their values
    if (row.integer(known) == 0) {
        entry.after.clear();
        return;
    }
    const qint64 changed = row.integer(known + 1);
    entry.after.resize(columns);
    for (int i = 0; i < columns; ++i) {
        if (changed & (1 << i))
            row.read(known + 2 + i, entry.after[i]);
        else
            entry.after[i] = entry.values.at(i);
    }
}

// Reads the rows of `next` into one entry after the other and hands each to `sink`.
template <typename Row, typename Next>
void readEntries(const Row& row, Next next, const std::function<void(const Entry&)>& sink) {
    const QString edit = History::changeName(History::Change::Geaendert);
    Entry entry;
    QVariant stamp;
    while (next()) {
        readEntry(row, entry, stamp);
        if (entry.change == edit)
            readAfterEdit(row, entry);
        else
            entry.after.clear();
        sink(entry);
    }
}

// On SQLite the rows are read through the engine's own interface: the same statement, the same values.
[[nodiscard]] MaybeError forEachSqliteEntry(Database& db, sqlite3* handle, std::optional<qint64> id,
                                            const std::function<void(const Entry&)>& sink) {
    SqliteRows rows(handle, entriesStatement(db, id.has_value()));
    const QString edit = History::changeName(History::Change::Geaendert);
    rows.bind(":edit", edit);
    rows.bind(":edit2", edit);
    if (id)
        rows.bind(":id", *id);
    readEntries(rows, [&rows] { return rows.next(); }, sink);
    if (rows.error().isValid())
        return db.engineError(rows.error(), readingHistory);
    return std::nullopt;
}

} // namespace

MaybeError forEachEntry(Database& db, std::optional<qint64> id, const std::function<void(const Entry&)>& sink,
                        Reading reading) {
    if (!db.hasHistory())
        return std::nullopt;
    if (sqlite3* handle = SqliteRows::handleOf(db.connection()); handle && reading == Reading::Fastest)
        return forEachSqliteEntry(db, handle, id, sink);
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    // PostgreSQL plans the statement when it is prepared: a table locked by another session fails here.
    if (!query.prepare(entriesStatement(db, id.has_value())))
        return db.engineError(query.lastError(), readingHistory);
    const QString edit = History::changeName(History::Change::Geaendert);
    query.bindValue(QStringLiteral(":edit"), edit);
    query.bindValue(QStringLiteral(":edit2"), edit);
    if (id)
        query.bindValue(QStringLiteral(":id"), *id);
    if (!query.exec())
        return db.engineError(query.lastError(), readingHistory);
    readEntries(QtRow(query), [&query] { return query.next(); }, sink);
    if (query.lastError().isValid())
        return db.engineError(query.lastError(), readingHistory);
    return std::nullopt;
}

std::variant<QList<Entry>, StoreError> entries(Database& db, std::optional<qint64> id) {
    QList<Entry> list;
    if (auto error = forEachEntry(db, id, [&list](const Entry& entry) { list << entry; }))
        return *error;
    return list;
}

MaybeError restore(Database& db, qint64 id) {
    Transaction transaction(db, restoring);
    if (const auto& error = transaction.beginError())
        return error;
    qint64 historyId = 0;
    if (auto error = checkRestorable(db, id, &historyId))
        return error;
    if (QSqlError error; !putBack(db, historyId, &error)) {
        // Another desk restored it since it was looked for: the key refuses the second.
        if (db.dialect().isDuplicateKey(error))
            return refused(StoreError::Kind::Conflict, id, onlyDeleted);
        return db.engineError(error, restoring);
    }
    if (auto error = History::log(db, History::Change::Wiederhergestellt, id))
        return error;
    return transaction.commit();
}

} // namespace records::HistoryQuery
