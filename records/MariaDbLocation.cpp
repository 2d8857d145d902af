/*
 * Turns a MariaDB address into the settings of a Qt database connection and into short texts for
 * messages. parse splits the address with UriParts, checks its parts and stops at the first fault,
 * leaving a message in the error member. applyTo does not look at that member, so it has to be
 * tested first. An address without a host means localhost in the connection and in both texts.
 */
#include "records/MariaDbLocation.h"

#include "records/UriParts.h"

#include <QStringList>

namespace records {

namespace {

const QString usage = QStringLiteral("(mariadb://benutzer@server:port/datenbank)");

} // namespace

bool MariaDbLocation::isAddress(const QString& location) {
    return location.startsWith(QLatin1String("mariadb://")) || location.startsWith(QLatin1String("mysql://"));
}

MariaDbLocation MariaDbLocation::parse(const QString& uri) {
    MariaDbLocation where;
    const UriParts parts = UriParts::split(uri);
    if (!parts.error.isEmpty()) {
        where.error = parts.error;
        return where;
    }
    // Stays true when the address names no port; where.port then keeps its default, which must not
    // be 0 or the check below would refuse it.
    bool portOk = true;
    // One host at most and a plain database name are accepted: a path such as a/b is refused.
    if (!isAddress(uri) || parts.hosts.size() > 1 || !parts.path || parts.path->isEmpty() ||
        parts.path->contains(QLatin1Char('/'))) {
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
    // An unknown option is refused rather than ignored. If the socket is given twice, the last one
    // counts.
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

// Has to run before the connection is opened, since Qt reads these settings when opening.
void MariaDbLocation::applyTo(QSqlDatabase& db) const {
    db.setHostName(host.isEmpty() ? QStringLiteral("localhost") : host);
    if (port > 0)
        db.setPort(port);
    if (!user.isEmpty())
        db.setUserName(user);
    if (!password.isEmpty())
        db.setPassword(password);
    db.setDatabaseName(database);
    // CLIENT_FOUND_ROWS: an UPDATE reports the rows it matched, also those it left as they were, so a
    // save of unchanged values is not taken for a change by someone else. An unreachable server must
    // not freeze the window.
    QStringList options{QStringLiteral("CLIENT_FOUND_ROWS"), QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5")};
    if (!socket.isEmpty())
        options << QStringLiteral("UNIX_SOCKET=") + socket;
    db.setConnectOptions(options.join(QLatin1Char(';')));
}

// Leaves out the password, so the text can appear in messages.
QString MariaDbLocation::displayName() const {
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

// A socket takes the place of host and port here, while displayName shows both.
QString MariaDbLocation::hostDescription() const {
    if (!socket.isEmpty())
        return socket;
    const QString name = host.isEmpty() ? QStringLiteral("localhost") : host;
    return port > 0 ? name + QLatin1Char(':') + QString::number(port) : name;
}

} // namespace records
