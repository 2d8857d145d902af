#pragma once

#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <QDateTime>
#include <QSqlQuery>

#include <functional>

namespace records::History {

// The table that keeps every earlier version of a usage record (historyTable()).
extern const QString tableName;

enum class Change { Neu, Geaendert, Geloescht, Wiederhergestellt };
QString changeName(Change change); // "neu", "geaendert", "geloescht", "wiederhergestellt"

// How a refused entry is reported: "Das Schreiben der Änderungshistorie".
extern const QString writingAction;

// The INSERT that copies the usage record of `source` (the usage table, or a WITH query with its key and
// columns) into the history, as "INSERT … SELECT … FROM source", with the values bindEntry() binds.
QString insertStatement(const Dialect& dialect, const QString& source);
// Binds an entry's change, its time and, where the engine does not name the user itself, the user.
void bindEntry(QSqlQuery& query, const Dialect& dialect, Change change);

// Writes history entries through statements prepared once for its connection.
class Logger {
public:
    explicit Logger(Database& db);
    // Copies usage record `id` as it stands now into the history; see log() below.
    [[nodiscard]] MaybeError log(Change change, qint64 id);

private:
    Database& m_db;
    bool m_locksRows = false;
    QSqlQuery m_lock;
    QSqlQuery m_insert;
};

// Copies usage record `id` as it stands now into the history, marked with the change, the time and the
// user. Runs inside the caller's transaction: the change and its history entry are stored together or
// not at all. An edit or deletion logs the record before the change, a new or restored record after
// its insert.
[[nodiscard]] MaybeError log(Database& db, Change change, qint64 id);

// The clock the entries are stamped with; tests put a fixed one in. Unlike the times of a use, the
// stamp is an instant: it is stored in UTC.
void setClock(std::function<QDateTime()> clock);
QDateTime now();

} // namespace records::History
