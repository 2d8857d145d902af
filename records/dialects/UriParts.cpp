#include "records/dialects/UriParts.h"

#include <QByteArray>
#include <QStringDecoder>

namespace records {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString invalidAddress(const QString& reason) {
    return QStringLiteral("Die Adresse ist keine gültige Datenbankadresse: %1").arg(reason);
}

// "[::1]:5432" or "db.firma.de:5432" or "db.firma.de"; false when a bracket is not closed properly.
bool splitHost(const QString& text, UriParts::Host* host) {
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        // Position 1 means "[]", brackets without an address.
        if (close < 0 || close == 1)
            return false;
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        host->name = text.mid(1, close - 1);
        // `rest` is empty or begins with the colon: ":5432" gives "5432", and an empty rest gives
        // an empty port. The port stays text and is not checked here.
        host->port = rest.mid(1);
        host->bracketed = true;
        return true;
    }
    // The first colon begins the port, which is why an IPv6 address needs its brackets.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    host->name = colon < 0 ? text : text.left(colon);
    host->port = colon < 0 ? QString() : text.mid(colon + 1);
    return true;
}

// Splits at commas outside brackets: "[::1]:1,[fe80::1]" has two hosts.
QStringList hostTexts(const QString& list) {
    QStringList texts;
    QString current;
    bool inBrackets = false;
    for (const QChar c : list) {
        if (c == QLatin1Char('['))
            inBrackets = true;
        else if (c == QLatin1Char(']'))
            inBrackets = false;
        if (c == QLatin1Char(',') && !inBrackets) {
            texts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // Added even when empty, so "a," gives two hosts, the second without a name.
    texts << current;
    return texts;
}

} // namespace

// Works on bytes because one character may take several escapes: %C3%A4 becomes ä. There is no
// value for an escape that is cut short, is not hexadecimal or is %00, nor when the result is not
// valid UTF-8.
std::optional<QString> UriParts::decoded(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QByteArray result;
    result.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            result += bytes[i];
            continue;
        }
        // Both digits must lie within the text: for "%4" the size is 2, 0 + 2 is not below it, and
        // `high` becomes -1. `low` is read only after `high` proved valid, so nothing past the end
        // is touched.
        const int high = i + 2 < bytes.size() ? hexValue(bytes[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(bytes[i + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        // For %40 this is 4 * 16 + 0 = 64, the character @.
        result += char(high * 16 + low);
        i += 2;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work when the QString is made, so hasError() can be asked only
    // afterwards. Being stateless, it counts an unfinished sequence at the end as an error instead
    // of waiting for more bytes.
    QString decodedText = utf8(result);
    if (utf8.hasError())
        return std::nullopt;
    return decodedText;
}

UriParts UriParts::split(const QString& uri) {
    UriParts parts;
    const qsizetype schemeEnd = uri.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0) {
        parts.error = invalidAddress(QStringLiteral("Es fehlt der Anfang, etwa „postgresql://“."));
        return parts;
    }
    parts.scheme = uri.left(schemeEnd);
    const qsizetype start = schemeEnd + 3;
    qsizetype authorityEnd = start;
    while (authorityEnd < uri.size() && uri[authorityEnd] != QLatin1Char('/') && uri[authorityEnd] != QLatin1Char('?'))
        ++authorityEnd;
    const QString authority = uri.mid(start, authorityEnd - start);
    const QString tail = uri.mid(authorityEnd);

    // The last @ separates, and below the first colon does: "u:a@b:c@host" gives the user "u" and
    // the password "a@b:c".
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userInfo = at < 0 ? QString() : authority.left(at);
    const QString hostList = at < 0 ? authority : authority.mid(at + 1);
    const QString encodingHint =
        QStringLiteral(" Sonderzeichen in Benutzername oder Kennwort bitte %-kodiert schreiben, etwa %40 für @, "
                       "%2F für / und %3F für ?.");
    if (at >= 0) {
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        const auto user = decoded(colon < 0 ? userInfo : userInfo.left(colon));
        const auto password = colon < 0 ? std::optional<QString>(QString()) : decoded(userInfo.mid(colon + 1));
        if (!user || !password) {
            parts.error = invalidAddress(QStringLiteral("Benutzername oder Kennwort sind falsch %-kodiert."));
            return parts;
        }
        parts.user = *user;
        // "u@host" leaves the password unset while "u:@host" sets an empty one, and holdsSecret()
        // tells the two apart.
        if (colon >= 0) {
            parts.password = *password;
            parts.rawPassword = userInfo.mid(colon + 1);
        }
    }
    const QString shownUser = at < 0 ? QString() : userInfo.section(QLatin1Char(':'), 0, 0) + QLatin1Char('@');
    // Drops the password before the @ and keeps the rest as written, still %-coded. It is built
    // before hosts and parameters are checked, so it is there even when those are refused.
    parts.m_withoutPassword = uri.left(start) + shownUser + hostList + tail;

    if (!hostList.isEmpty()) {
        for (const QString& text : hostTexts(hostList)) {
            Host host;
            if (!splitHost(text, &host)) {
                parts.error = invalidAddress(QStringLiteral("Eine IPv6-Adresse in eckigen Klammern ist nicht richtig "
                                                            "abgeschlossen, etwa [::1]:5432.") +
                                             encodingHint);
                return parts;
            }
            const auto name = decoded(host.name);
            if (!name) {
                parts.error = invalidAddress(QStringLiteral("Ein Servername ist falsch %-kodiert."));
                return parts;
            }
            host.name = *name;
            parts.hosts << host;
        }
    }

    const qsizetype question = tail.indexOf(QLatin1Char('?'));
    if (tail.startsWith(QLatin1Char('/'))) {
        // For "/db?x=1" the question mark is at 3, so 2 characters from position 1 give "db"; -1
        // takes everything to the end.
        const auto path = decoded(tail.mid(1, question < 0 ? -1 : question - 1));
        if (!path) {
            parts.error = invalidAddress(QStringLiteral("Der Datenbankname ist falsch %-kodiert."));
            return parts;
        }
        parts.path = *path;
    }
    if (question < 0)
        return parts;
    const QStringList pairs = tail.mid(question + 1).split(QLatin1Char('&'));
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QString& pair = pairs[i];
        if (pair.isEmpty() && i == pairs.size() - 1)
            break; // a trailing '&', as libpq allows
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        // Exactly one = with a name before it: "a=" passes with an empty value, while "a", "=1"
        // and "a=b=c" are refused. An = inside a value has to be written %3D.
        if (equals <= 0 || pair.indexOf(QLatin1Char('='), equals + 1) >= 0) {
            parts.error = invalidAddress(QStringLiteral("Jede Angabe nach „?“ braucht die Form name=wert, "
                                                        "getrennt durch „&“."));
            return parts;
        }
        const auto key = decoded(pair.left(equals));
        const auto value = decoded(pair.mid(equals + 1));
        if (!key || !value) {
            parts.error = invalidAddress(QStringLiteral("Eine Angabe nach „?“ ist falsch %-kodiert."));
            return parts;
        }
        parts.parameters << Parameter{*key, *value, pair};
    }
    return parts;
}

// Compares decoded keys, so "p%61ssword=x" counts as well. An empty password counts too, as only
// its presence is tested.
bool UriParts::holdsSecret() const {
    if (password)
        return true;
    for (const Parameter& parameter : parameters) {
        if (parameter.key == QLatin1String("password") || parameter.key == QLatin1String("sslpassword"))
            return true;
    }
    return false;
}

} // namespace records
