#include "records/MariaDbLocation.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace records {

namespace {

QString decoded(const QString& part) {
    return QUrl::fromPercentEncoding(part.toUtf8());
}

const QString usage = QStringLiteral("(mariadb://benutzer@server:port/datenbank)");

} // namespace

bool MariaDbLocation::isAddress(const QString& location) {
    return location.startsWith(QLatin1String("mariadb://")) || location.startsWith(QLatin1String("mysql://"));
}

MariaDbLocation MariaDbLocation::parse(const QString& uri) {
    static const QRegularExpression form(QStringLiteral(
        R"(^(?:mariadb|mysql)://(?:([^:@/?]*)(?::([^@/?]*))?@)?([^/:?]*)(?::(\d+))?/([^/?]+)(?:\?(.*))?$)"));
    MariaDbLocation where;
    const auto m = form.match(uri);
    if (!m.hasMatch()) {
        where.error = QStringLiteral("Die Angabe ist keine gültige MariaDB-Adresse %1.").arg(usage);
        return where;
    }
    where.user = decoded(m.captured(1));
    where.password = decoded(m.captured(2));
    where.host = decoded(m.captured(3));
    if (!m.captured(4).isEmpty())
        where.port = m.captured(4).toInt();
    where.database = decoded(m.captured(5));

    const QStringList pairs = m.captured(6).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
        const QString key = decoded(pair.section(QLatin1Char('='), 0, 0));
        const QString value = decoded(pair.section(QLatin1Char('='), 1));
        if (key == QLatin1String("socket") || key == QLatin1String("unix_socket")) {
            where.socket = value;
        } else {
            where.error = QStringLiteral("Die Verbindungsoption „%1“ wird nicht unterstützt.").arg(key);
            return where;
        }
    }
    // The driver takes its options as one "a=b;c" text: a value must not be able to start another.
    if (where.socket.contains(QLatin1Char(';')))
        where.error = QStringLiteral("Die Verbindungsoption „socket“ enthält unzulässige Zeichen.");
    return where;
}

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

QString MariaDbLocation::hostDescription() const {
    if (!socket.isEmpty())
        return socket;
    const QString name = host.isEmpty() ? QStringLiteral("localhost") : host;
    return port > 0 ? name + QLatin1Char(':') + QString::number(port) : name;
}

} // namespace records
