#include "records/dialects/MariaDbLocation.h"

#include "records/dialects/MariaDbOptionFiles.h"
#include "records/dialects/UriParts.h"

#include <QStringList>

namespace records {

namespace {

const QString usage = QStringLiteral("(mariadb://benutzer@server:port/datenbank)");

} // namespace

bool MariaDbLocation::isAddress(const QString& location) {
    return location.startsWith(QLatin1String("mariadb://"), Qt::CaseInsensitive) ||
           location.startsWith(QLatin1String("mysql://"), Qt::CaseInsensitive);
}

MariaDbLocation MariaDbLocation::parse(const QString& uri) {
    MariaDbLocation where;
    const UriParts parts = UriParts::split(uri);
    // A refused address is named as typed, without its password; one that cannot be taken apart may
    // hold a password anywhere before its '@'.
    where.typed = parts.error.isEmpty() || !uri.contains(QLatin1Char('@')) ? parts.withoutPassword()
                                                                           : parts.scheme + QStringLiteral("://…");
    if (where.typed.isEmpty())
        where.typed = uri.section(QLatin1String("://"), 0, 0) + QStringLiteral("://…");
    if (!parts.error.isEmpty()) {
        where.error = parts.error;
        return where;
    }
    bool portOk = true;
    if (parts.hosts.size() > 1) {
        where.error = QStringLiteral("Eine MariaDB-Adresse nennt genau einen Server; mehrere Server, durch Kommas "
                                     "getrennt, kennt nur PostgreSQL. Für ein Serverpaar nennt die Adresse den "
                                     "Proxy davor.");
        return where;
    }
    if (!isAddress(uri) || !parts.path || parts.path->isEmpty() || parts.path->contains(QLatin1Char('/'))) {
        where.error = QStringLiteral("Die Angabe ist keine gültige MariaDB-Adresse %1.").arg(usage);
        return where;
    }
    where.user = parts.user.value_or(QString());
    where.password = parts.password.value_or(QString());
    if (!parts.hosts.isEmpty()) {
        where.host = parts.hosts.first().name;
        if (!parts.hosts.first().port.isEmpty())
            where.port = parts.hosts.first().port.toInt(&portOk);
    }
    where.database = *parts.path;
    if (!portOk || where.port == 0 || where.port > 65535) {
        where.error = QStringLiteral("Die Portnummer der MariaDB-Adresse ist ungültig.");
        return where;
    }
    for (const UriParts::Parameter& parameter : parts.parameters) {
        if (parameter.key == QLatin1String("socket") || parameter.key == QLatin1String("unix_socket")) {
            where.socket = parameter.value;
        } else {
            where.error = QStringLiteral("Die Verbindungsoption „%1“ wird nicht unterstützt.").arg(parameter.key);
            return where;
        }
    }
    // The driver takes its options as one "a=b;c" text: a value must not be able to start another.
    if (where.socket.contains(QLatin1Char(';')))
        where.error = QStringLiteral("Die Verbindungsoption „socket“ enthält unzulässige Zeichen.");
    return where;
}

void MariaDbLocation::applyTo(QSqlDatabase& db, const MariaDbOptionFiles& files) const {
    db.setHostName(host.isEmpty() ? QStringLiteral("localhost") : host);
    if (port > 0)
        db.setPort(port);
    // What the address leaves out, the option files may give, as for MariaDB's own clients.
    if (const QString& name = user.isEmpty() ? files.user : user; !name.isEmpty())
        db.setUserName(name);
    if (const QString& secret = password.isEmpty() ? files.password : password; !secret.isEmpty())
        db.setPassword(secret);
    const QString& socketPath = socket.isEmpty() && host.isEmpty() ? files.socket : socket;
    db.setDatabaseName(database);
    // CLIENT_FOUND_ROWS: an UPDATE reports the rows it matched, also those it left as they were, so a
    // save of unchanged values is not taken for a change by someone else. An unreachable server must
    // not freeze the window.
    QStringList options{QStringLiteral("CLIENT_FOUND_ROWS"), QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5")};
    if (!socketPath.isEmpty() && !socketPath.contains(QLatin1Char(';')))
        options << QStringLiteral("UNIX_SOCKET=") + socketPath;
    db.setConnectOptions(options.join(QLatin1Char(';')));
}

QString MariaDbLocation::displayName() const {
    if (!error.isEmpty())
        return typed;
    QString text = QStringLiteral("mariadb://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    text += (host.isEmpty() ? QStringLiteral("localhost") : host);
    if (port > 0)
        text += QLatin1Char(':') + QString::number(port);
    text += QLatin1Char('/') + database;
    if (!socket.isEmpty())
        text += QStringLiteral("?socket=") + socket;
    return text;
}

QString MariaDbLocation::hostDescription() const {
    if (!socket.isEmpty())
        return socket;
    const QString name = host.isEmpty() ? QStringLiteral("localhost") : host;
    return port > 0 ? name + QLatin1Char(':') + QString::number(port) : name;
}

} // namespace records
