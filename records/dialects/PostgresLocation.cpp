/*
 * Turns a PostgreSQL URI into the separate values that Qt's driver wants, and back into texts that
 * can be shown. parse() takes the pieces from UriParts, lets the parameters after '?' override
 * them, and stops at the first thing it cannot use. Callers must look at error before anything
 * else, because the fields read up to that point stay filled. applyTo() then hands the values to a
 * QSqlDatabase, with connectOptions() building the part that has no setter of its own. Passwords
 * go into the mask as they are met and are left out when safeAddress is put together.
 */
#include "records/dialects/PostgresLocation.h"

#include "records/dialects/UriParts.h"

#include <QRegularExpression>
#include <QSet>

namespace records {

namespace {

// The parameters libpq knows (version 15, and the few later versions added, which an older libpq then
// refuses itself).
const QSet<QString>& libpqKeywords() {
    // Built once, on the first call. parse() refuses a key that is not in this set, so a new libpq
    // parameter has to be added here before an address can use it.
    static const QSet<QString> keywords{
        QStringLiteral("host"),
        QStringLiteral("hostaddr"),
        QStringLiteral("port"),
        QStringLiteral("dbname"),
        QStringLiteral("user"),
        QStringLiteral("password"),
        QStringLiteral("passfile"),
        QStringLiteral("channel_binding"),
        QStringLiteral("connect_timeout"),
        QStringLiteral("client_encoding"),
        QStringLiteral("options"),
        QStringLiteral("application_name"),
        QStringLiteral("fallback_application_name"),
        QStringLiteral("keepalives"),
        QStringLiteral("keepalives_idle"),
        QStringLiteral("keepalives_interval"),
        QStringLiteral("keepalives_count"),
        QStringLiteral("tcp_user_timeout"),
        QStringLiteral("replication"),
        QStringLiteral("gssencmode"),
        QStringLiteral("sslmode"),
        QStringLiteral("requiressl"),
        QStringLiteral("sslcompression"),
        QStringLiteral("sslcert"),
        QStringLiteral("sslkey"),
        QStringLiteral("sslpassword"),
        QStringLiteral("sslrootcert"),
        QStringLiteral("sslcrl"),
        QStringLiteral("sslcrldir"),
        QStringLiteral("sslsni"),
        QStringLiteral("requirepeer"),
        QStringLiteral("ssl_min_protocol_version"),
        QStringLiteral("ssl_max_protocol_version"),
        QStringLiteral("krbsrvname"),
        QStringLiteral("gsslib"),
        QStringLiteral("service"),
        QStringLiteral("target_session_attrs"),
        QStringLiteral("load_balance_hosts"),
        QStringLiteral("require_auth"),
        QStringLiteral("sslcertmode"),
        QStringLiteral("gssdelegation"),
        QStringLiteral("sslnegotiation"),
    };
    return keywords;
}

// The values of these keys go into the mask and stay out of safeAddress. A further parameter that
// carries a secret must be added here as well.
bool isSecretKey(const QString& key) {
    return key == QLatin1String("password") || key == QLatin1String("sslpassword");
}

// libpq's connection-string quoting; Qt's driver passes its connect options on unquoted.
QString quoted(QString value) {
    // Backslashes must be doubled first: done second, this would also double the ones put before
    // the quotes. The value a'b\c becomes 'a\'b\\c'.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// Accepts 1 to 65535. The test for '+' is needed because toInt() also reads "+5432" as a number.
bool isPort(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= 1 && value <= 65535 && !text.startsWith(QLatin1Char('+'));
}

// Host and port lists must pair up as libpq pairs them: one port for all hosts, or one per host.
QString checkHostsAndPorts(const QString& host, const QString& port) {
    // An empty result means that the lists fit. With no port at all there is nothing to pair,
    // whatever the number of hosts.
    if (port.isEmpty())
        return {};
    const QStringList ports = port.split(QLatin1Char(','));
    // An empty entry is allowed and stands for the default port of its host, as in "5432,".
    for (const QString& each : ports) {
        if (!each.isEmpty() && !isPort(each.trimmed()))
            return QStringLiteral("Eine Portangabe ist keine Portnummer (1 bis 65535). Sonderzeichen in "
                                  "Benutzername oder Kennwort bitte %-kodiert schreiben, etwa %2F für /.");
    }
    // Hosts are counted by their commas, and an empty host counts as one. So "h1,h2" passes with
    // "5432" or "5432,5433", but "5432,5433,5434" is reported as 2 servers and 3 ports.
    const qsizetype hosts = host.isEmpty() ? 1 : host.count(QLatin1Char(',')) + 1;
    if (ports.size() != 1 && ports.size() != hosts)
        return QStringLiteral("Die Adresse nennt %1 Server, aber %2 Ports.").arg(hosts).arg(ports.size());
    return {};
}

// connect_timeout as libpq reads it, kept within bounds: 0, a negative value or none mean the default.
std::optional<int> readConnectTimeout(const QString& value) {
    bool ok = false;
    // Text that is not a whole number, or one too large for 64 bits, gives nullopt, which parse()
    // turns into an error. Otherwise "0" and "-3" give 5, "12" stays 12 and "120" is cut to 30.
    const qlonglong seconds = value.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    if (seconds <= 0)
        return PostgresLocation::defaultConnectTimeout;
    return int(std::min<qlonglong>(seconds, PostgresLocation::maxConnectTimeout));
}

// Names the key only, never the value, since the value may be an sslpassword and the message is
// shown to people.
QString refusedOption(const QString& key, const QString& reason) {
    return QStringLiteral("Die Verbindungsoption „%1“ %2").arg(key, reason);
}

} // namespace

// Until the whole address has been read, safeAddress holds only a placeholder, so each early
// return leaves a text without any part of the input.
PostgresLocation PostgresLocation::parse(const QString& uri) {
    PostgresLocation where;
    const UriParts parts = UriParts::split(uri);
    where.safeAddress = QStringLiteral("postgresql://…");
    const QString scheme = parts.scheme.toLower(); // as every URI scheme, without regard to case
    // An error from the splitting is left to the next check, so that its more exact message is not
    // replaced by the one about the scheme.
    if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres") && parts.error.isEmpty()) {
        where.error =
            QStringLiteral("Die Angabe ist keine PostgreSQL-Adresse (postgresql://benutzer@server/datenbank).");
        return where;
    }
    if (!parts.error.isEmpty()) {
        where.error = parts.error;
        return where;
    }
    where.user = parts.user.value_or(QString());
    where.password = parts.password.value_or(QString());
    where.mask.add(where.password, parts.rawPassword);
    QStringList hosts, ports;
    // Remembers whether any host has a port. Without it, two hosts without ports would give ","
    // instead of the empty text that stands for the default; "h1,h2:5433" rightly gives ",5433".
    bool anyPort = false;
    for (const UriParts::Host& host : parts.hosts) {
        hosts << host.name;
        ports << host.port;
        anyPort = anyPort || !host.port.isEmpty();
    }
    where.host = hosts.join(QLatin1Char(','));
    where.port = anyPort ? ports.join(QLatin1Char(',')) : QString();
    where.database = parts.path.value_or(QString());

    // The parameters as they were written, less the secret ones; the query of safeAddress is
    // rebuilt from these.
    QStringList kept;
    for (const UriParts::Parameter& parameter : parts.parameters) {
        QString key = parameter.key;
        QString value = parameter.value;
        // The mask gets the decoded value and also the raw text after the first '=', because a
        // percent-encoded password can turn up in either form.
        if (isSecretKey(key))
            where.mask.add(value, parameter.raw.section(QLatin1Char('='), 1));
        else
            kept << parameter.raw;
        // Only the exact pair ssl=true is translated; ssl=1 keeps its key and is refused below, as
        // "ssl" is not among the known keywords. The raw text was stored before this, so
        // safeAddress still shows ssl=true.
        if (key == QLatin1String("ssl") && value == QLatin1String("true")) { // as libpq reads it, for JDBC's sake
            key = QStringLiteral("sslmode");
            value = QStringLiteral("require");
        }
        if (!libpqKeywords().contains(key)) {
            where.error = refusedOption(key, QStringLiteral("kennt PostgreSQL nicht."));
            return where;
        }
        // A parameter replaces what the front part of the URI said, and a later one replaces an
        // earlier one: with "//h1/db?host=h2" the host is h2.
        if (key == QLatin1String("host"))
            where.host = value;
        else if (key == QLatin1String("port"))
            where.port = value;
        else if (key == QLatin1String("user"))
            where.user = value;
        else if (key == QLatin1String("password"))
            where.password = value;
        else if (key == QLatin1String("dbname"))
            where.database = value;
        else if (key == QLatin1String("connect_timeout")) {
            const auto seconds = readConnectTimeout(value);
            if (!seconds) {
                where.error = refusedOption(key, QStringLiteral("braucht eine ganze Zahl von Sekunden."));
                return where;
            }
            where.connectTimeout = *seconds;
        } else {
            // Qt's driver turns every ';' of its connect options into a blank, which would change the value.
            if (value.contains(QLatin1Char(';'))) {
                where.error = refusedOption(key, QStringLiteral("enthält ein Semikolon, das sich an den "
                                                                "PostgreSQL-Treiber nicht weitergeben lässt."));
                return where;
            }
            where.options.append({key, value});
        }
    }
    // Everything after '?' is replaced by the kept parameters. "?sslmode=require&password=x" ends
    // as "?sslmode=require", and if only secrets were given the '?' goes too.
    const QString withoutPassword = parts.withoutPassword();
    const qsizetype question = withoutPassword.indexOf(QLatin1Char('?'));
    where.safeAddress = question < 0
                            ? withoutPassword
                            : withoutPassword.left(question) +
                                  (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join(QLatin1Char('&')));
    where.error = checkHostsAndPorts(where.host, where.port);
    // Lists that do not fit may come from a password with an unencoded special character, which
    // was then read as host or port, so the address is hidden again.
    if (!where.error.isEmpty())
        where.safeAddress = QStringLiteral("postgresql://…");
    return where;
}

// The result can contain an sslpassword, so it is meant for the driver and not for display.
// Entries in settings must hold no ';', since parse() checks only the address's own parameters for
// it.
QString PostgresLocation::connectOptions() const {
    QStringList pairs;
    if (!port.isEmpty())
        pairs << QStringLiteral("port=") + quoted(port);
    QString given; // as libpq reads a parameter given twice: the last one holds
    for (const auto& [key, value] : options) {
        if (key == QLatin1String("options"))
            given = value;
        else
            pairs << key + QLatin1Char('=') + quoted(value);
    }
    // All server options must share one "options" entry. With "-c a=1" from the address and the
    // setting "b=2", this gives options='-c a=1 -c b=2'.
    QStringList serverOptions;
    if (!given.isEmpty())
        serverOptions << given;
    for (const QString& setting : settings)
        serverOptions << QStringLiteral("-c ") + setting;
    if (!serverOptions.isEmpty())
        pairs << QStringLiteral("options=") + quoted(serverOptions.join(QLatin1Char(' ')));
    pairs << QStringLiteral("connect_timeout=%1").arg(connectTimeout);
    return pairs.join(QLatin1Char(';'));
}

// Does not look at error, so the caller must have done so. The values take effect when the
// database is next opened.
void PostgresLocation::applyTo(QSqlDatabase& db) const {
    db.setHostName(host);
    db.setUserName(user);
    db.setPassword(password);
    db.setDatabaseName(database);
    db.setConnectOptions(connectOptions());
}

QString PostgresLocation::displayName() const {
    if (!error.isEmpty()) // what was read of an address that cannot be read may be part of a password
        return QStringLiteral("postgresql://…");
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    text += hostDescription() + QLatin1Char('/') + database;
    return text;
}

QString PostgresLocation::hostDescription() const {
    // An empty host is shown as localhost; the host field itself stays empty and reaches the
    // driver that way.
    const QStringList hosts = host.isEmpty() ? QStringList{QStringLiteral("localhost")} : host.split(QLatin1Char(','));
    const QStringList ports = port.split(QLatin1Char(','));
    QStringList shown;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const QString& name = hosts[i];
        // Brackets keep the colons of an IPv6 address apart from the port. A socket folder starts
        // with '/' and stays as it is, even with a colon in its path.
        QString each = name.contains(QLatin1Char(':')) && !name.startsWith(QLatin1Char('/'))
                           ? QLatin1Char('[') + name + QLatin1Char(']')
                           : name;
        // A single port is repeated for each host, so "h1,h2" with "5432" reads "h1:5432,h2:5432".
        // Splitting an empty port list also gives one entry, an empty one, and then no port is
        // shown.
        const QString& itsPort = ports.size() == 1 ? ports.first() : ports.value(i);
        if (!itsPort.isEmpty())
            each += QLatin1Char(':') + itsPort;
        shown << each;
    }
    return shown.join(QLatin1Char(','));
}

} // namespace records
