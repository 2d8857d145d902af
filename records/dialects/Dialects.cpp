/*
 * Picks the engine for a location; the dialects are built once and live until the program ends, so
 * the returned reference stays valid.
 */
#include "records/dialects/Dialects.h"

#include "records/dialects/MariaDbDialect.h"
#include "records/dialects/PostgresDialect.h"
#include "records/dialects/SqliteDialect.h"

namespace records {

const Dialect& dialectFor(const QString& location) {
    static const PostgresDialect postgres;
    static const MariaDbDialect mariadb;
    static const SqliteDialect sqlite;
    // The first server dialect that accepts the location wins.
    for (const Dialect* server : std::initializer_list<const Dialect*>{&postgres, &mariadb}) {
        if (server->handles(location))
            return *server;
    }
    return sqlite;
}

} // namespace records
