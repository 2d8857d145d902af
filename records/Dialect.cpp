/*
 * Asks the server dialects in turn whether they know a location, with SQLite as the fallback, and
 * reads the id an INSERT answers with.
 */
#include "records/Dialect.h"

#include "records/MariaDbDialect.h"
#include "records/PostgresDialect.h"
#include "records/SqliteDialect.h"

namespace records {

const Dialect& Dialect::forLocation(const QString& location) {
    // Function statics, so the reference handed out stays valid after the call.
    static const PostgresDialect postgres;
    static const MariaDbDialect mariadb;
    static const SqliteDialect sqlite;
    for (const Dialect* server : std::initializer_list<const Dialect*>{&postgres, &mariadb}) {
        if (server->handles(location))
            return *server;
    }
    return sqlite;
}

std::optional<qint64> Dialect::insertedKey(QSqlQuery& query) const {
    if (!query.next())
        return std::nullopt;
    const qint64 id = query.value(0).toLongLong();
    query.finish(); // SQLite commits only once the statement is done
    return id;
}

} // namespace records
