#pragma once

#include <QString>

namespace records {

// What MariaDB's clients take from the [client] and [client-mariadb] groups of the usual option files
// (/etc/my.cnf, /etc/mysql/my.cnf, $MARIADB_HOME/my.cnf, ~/.my.cnf, each later file winning, with their
// !include and !includedir lines). Qt's MySQL driver does not let the client library read them itself.
struct MariaDbOptionFiles {
    QString user;
    QString password;
    QString socket;

    static MariaDbOptionFiles read();
};

} // namespace records
