#pragma once

#include "records/dialects/PasswordMask.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace records {

// A libpq connection URI taken apart by libpq's rules for Qt's PostgreSQL driver: several hosts with
// their ports ("h1:5432,h2:5433"), IPv6 hosts in brackets, percent-encoded parts, libpq's parameters
// after '?'. A password in the URI is kept for the connection but never put into any text meant for
// people.
struct PostgresLocation {
    static constexpr int defaultConnectTimeout = 5; // seconds, when the address names none or 0
    static constexpr int maxConnectTimeout = 30;    // an unreachable server must not freeze the window

    QString user;
    QString password;
    QString host;     // as libpq takes it: names, IP addresses or socket folders, separated by commas
    QString port;     // likewise: "5432", "5432,5433", "5432," or empty for the default
    QString database; // empty: libpq's default, the user's name
    QList<QPair<QString, QString>> options; // further libpq parameters, e.g. sslmode
    // Server settings for the session, "name=value", sent with the connection's start (libpq's
    // "options", after any the address gives, so that these win): no statement of their own is needed
    // after connecting, nor after a reconnect.
    QStringList settings;
    int connectTimeout = defaultConnectTimeout;
    PasswordMask mask;   // the password and an sslpassword, as they may appear in a text
    QString safeAddress; // the URI as written without its passwords, for the command line
    QString error;       // German, when the URI cannot be used; never holds a password

    static PostgresLocation parse(const QString& uri);

    bool hasPassword() const { return !mask.isEmpty(); }
    // What Qt's driver gets besides host, user, password and database: "key='value';…".
    QString connectOptions() const;
    void applyTo(QSqlDatabase& db) const;
    QString displayName() const;     // "postgresql://user@host:port/db"
    QString hostDescription() const; // "host:port", "[::1]:5432", "h1:5432,h2:5433" or the socket folder
};

} // namespace records
