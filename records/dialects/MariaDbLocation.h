#pragma once

#include <QSqlDatabase>
#include <QString>

namespace records {

// A MariaDB or MySQL address, "mariadb://[user[:password]@][host][:port]/dbname[?socket=/path]" (also
// "mysql://"), taken apart for Qt's MySQL driver. A password in it is kept for the connection but never
// put into any text meant for people.
struct MariaDbOptionFiles;

struct MariaDbLocation {
    QString user;
    QString password;
    QString host;
    int port = -1;
    QString database;
    QString socket; // a Unix socket instead of TCP
    QString error;  // German, when the address cannot be read
    QString typed;  // the address as written, without its password

    static bool isAddress(const QString& location);
    static MariaDbLocation parse(const QString& uri);

    // `files`: what MariaDB's option files give for what the address leaves out.
    void applyTo(QSqlDatabase& db, const MariaDbOptionFiles& files) const;
    QString displayName() const;     // "mariadb://user@host:port/db"
    QString hostDescription() const; // "host:port" or the socket
};

} // namespace records
