/*
 * Takes a PostgreSQL URI apart and hands the pieces to a QSqlDatabase. parse() splits first and
 * decodes percent escapes afterwards, lets query parameters override the parts before them, and
 * reports trouble in the error field, so callers check that before applyTo(). The two text methods
 * build what people get to see and leave the password out.
 */
#include "records/PostgresLocation.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace records {

namespace {

// Runs on parts already split, so an escaped delimiter such as %40 for @ stays inside its part.
QString decoded(const QString& part) {
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// Values go into libpq's key=value list unquoted by the driver, so a value must not be able to start
// another key.
bool isPlainValue(const QString& value) {
    static const QRegularExpression unsafe(QStringLiteral(R"([\s'"\\;])"));
    return !value.contains(unsafe);
}

} // namespace

PostgresLocation PostgresLocation::parse(const QString& uri) {
    // Groups 1 to 6 are user, password, host, port, database and query. An unescaped slash ends
    // the host, so a socket folder has to come as %2F or as the host parameter.
    static const QRegularExpression form(QStringLiteral(
        R"(^postgres(?:ql)?://(?:([^:@/?]*)(?::([^@/?]*))?@)?([^/:?]*)(?::(\d+))?(?:/([^?]*))?(?:\?(.*))?$)"));
    PostgresLocation where;
    const auto m = form.match(uri);
    if (!m.hasMatch()) {
        where.error = QStringLiteral("Die Angabe ist keine gültige PostgreSQL-Adresse "
                                     "(postgresql://benutzer@server:port/datenbank).");
        return where;
    }
    where.user = decoded(m.captured(1));
    where.password = decoded(m.captured(2));
    where.host = decoded(m.captured(3));
    // Without a port the field stays -1, which applyTo() and hostDescription() take as not given.
    if (!m.captured(4).isEmpty())
        where.port = m.captured(4).toInt();
    where.database = decoded(m.captured(5));

    const QStringList pairs = m.captured(6).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
        const QString key = decoded(pair.section(QLatin1Char('='), 0, 0));
        // Everything after the first equals sign: "options=a=b" gives "a=b".
        const QString value = decoded(pair.section(QLatin1Char('='), 1));
        if (key == QLatin1String("host"))
            where.host = value;
        else if (key == QLatin1String("port"))
            where.port = value.toInt();
        else if (key == QLatin1String("user"))
            where.user = value;
        else if (key == QLatin1String("password"))
            where.password = value;
        else if (key == QLatin1String("dbname"))
            where.database = value;
        else
            where.options.append({key, value});
    }
    // Only the further options are checked here; they are what applyTo() joins into one string.
    for (const auto& [key, value] : where.options) {
        if (!isPlainValue(key) || !isPlainValue(value)) {
            where.error = QStringLiteral("Die Verbindungsoption „%1“ enthält unzulässige Zeichen.").arg(key);
            break;
        }
    }
    return where;
}

void PostgresLocation::applyTo(QSqlDatabase& db) const {
    if (!host.isEmpty())
        db.setHostName(host);
    if (port > 0)
        db.setPort(port);
    if (!user.isEmpty())
        db.setUserName(user);
    if (!password.isEmpty())
        db.setPassword(password);
    db.setDatabaseName(database);
    QStringList pairs;
    bool hasTimeout = false;
    // Qt expects the options separated by semicolons, one reason isPlainValue() refuses that
    // character.
    for (const auto& [key, value] : options) {
        pairs << key + QLatin1Char('=') + value;
        hasTimeout = hasTimeout || key == QLatin1String("connect_timeout");
    }
    if (!hasTimeout)
        pairs << QStringLiteral("connect_timeout=5"); // an unreachable server must not freeze the window
    db.setConnectOptions(pairs.join(QLatin1Char(';')));
}

QString PostgresLocation::displayName() const {
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    text += hostDescription() + QLatin1Char('/') + database;
    return text;
}

// Port 5433 without a host gives "localhost:5433".
QString PostgresLocation::hostDescription() const {
    const QString name = host.isEmpty() ? QStringLiteral("localhost") : host;
    return port > 0 ? name + QLatin1Char(':') + QString::number(port) : name;
}

} // namespace records
