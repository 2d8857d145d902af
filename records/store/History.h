#pragma once

#include "records/store/Chain.h"
#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <QDateTime>
#include <QHash>
#include <QSqlQuery>

#include <functional>
#include <optional>

namespace records::History {

// The table that keeps every earlier version of a usage record (historyTable()).
extern const QString tableName;

enum class Change { Neu, Geaendert, Geloescht, Wiederhergestellt };
QString changeName(Change change); // "neu", "geaendert", "geloescht", "wiederhergestellt"

using Chain::writingAction; // "Das Schreiben der Änderungshistorie"

// The INSERT that copies the usage record of `source` (the usage table, or a WITH query with its key and
// columns) into the history, as "INSERT … SELECT … FROM source", with the values bindEntry() binds.
// `number`: SQL for the entry's Historie_id, or empty where the engine's key gives it. `sealed`: the
// entry's Danach and Siegel are bound too, as :after and :seal.
QString insertStatement(const Dialect& dialect, const QString& source, const QString& number = {});
// Binds an entry's change, its time and, where the engine does not name the user itself, the user.
void bindEntry(QSqlQuery& query, const Dialect& dialect, Change change);

// Writes history entries through statements prepared once for its connection, each sealed to the chain
// (Chain::Link) in the same transaction.
class Logger {
public:
    explicit Logger(Database& db);
    // Copies usage record `id` as it stands now into the history; see log() below. It takes the chain's
    // lock first, so that the entry's number follows the chain's head. An edit names the columns it is
    // about to write and their values.
    [[nodiscard]] MaybeError log(Change change, qint64 id, const QList<int>& columns = {},
                                 const QVariantList& values = {});
    // Once the change is made: seals the entry log() wrote, with the record's values after the change.
    [[nodiscard]] MaybeError seal();

private:
    [[nodiscard]] MaybeError logSealedByEngine(Change change, qint64 id, const QList<int>& columns,
                                               const QVariantList& values);
    QSqlQuery& sealingInsert(Change change, const QList<int>& columns);

    Database& m_db;
    bool m_locksRows = false;
    QSqlQuery m_lock;
    QSqlQuery m_insert;
    std::optional<Chain::Link> m_link;           // none where sealing is off
    QHash<unsigned, QSqlQuery> m_sealingInserts; // by the columns an edit writes; deletionKey for a deletion
    bool m_unsealed = false;                     // an entry was written and waits for its seal
};

// Copies usage record `id` as it stands now into the history, marked with the change, the time and the
// user, and sealed. Runs inside the caller's transaction: the change and its history entry are stored
// together or not at all. Here for a new or restored record, logged after its insert.
[[nodiscard]] MaybeError log(Database& db, Change change, qint64 id);

// A record without any entry (an earlier version's import wrote none, another program may have added one)
// gets its entry "neu", numbered after the last entry in the record's id order: from the upgrade on the
// chain covers it, and the check does not take it for a record added around the program.
[[nodiscard]] MaybeError logRecordsWithoutEntry(Database& db);

// The clock the entries are stamped with; tests put a fixed one in. Unlike the times of a use, the
// stamp is an instant: it is stored in UTC.
void setClock(std::function<QDateTime()> clock);
QDateTime now();

} // namespace records::History
