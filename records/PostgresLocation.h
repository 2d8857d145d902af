#pragma once

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>

namespace records {

// A libpq connection URI taken apart for Qt's PostgreSQL driver. A password in the URI is kept for the
// connection but never put into any text meant for people.
struct PostgresLocation {
    QString user;
    QString password;
    QString host;
    int port = -1;
    QString database;
    QList<QPair<QString, QString>> options; // further libpq parameters, e.g. sslmode
    QString error;                          // German, when the URI cannot be read

    static PostgresLocation parse(const QString& uri);

    void applyTo(QSqlDatabase& db) const;
    QString displayName() const;     // "postgresql://user@host:port/db"
    QString hostDescription() const; // "host:port" or the socket folder
};

} // namespace records
