#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace records {

// A database address "scheme://[user[:password]@][host[:port][,host[:port]...]][/path][?key=value&...]"
// taken apart the way libpq takes apart its connection URIs: hosts in brackets for IPv6, several hosts
// separated by commas, each part percent-decoded. One difference, for passwords written unencoded: the
// user information ends at the last '@' before the path, not at the first, since a host holds no '@'.
// Nothing here knows an engine; the PostgreSQL and MariaDB addresses build on it.
struct UriParts {
    struct Host {
        QString name; // decoded, without the brackets of an IPv6 address
        QString port; // as written; empty when none was given
        bool bracketed = false;
    };
    struct Parameter {
        QString key;   // decoded
        QString value; // decoded
        QString raw;   // "key=value" as written
    };

    QString scheme;                  // "postgresql", without "://"
    std::optional<QString> user;     // decoded; absent without "user@"
    std::optional<QString> password; // decoded; absent without ":password"
    QString rawPassword;             // the password as written, percent-encoding and all
    QList<Host> hosts;               // empty when the address names none
    std::optional<QString> path;     // decoded, without the leading '/'; absent without '/'
    QList<Parameter> parameters;     // in their order
    QString error;                   // German, when the address cannot be read; never holds the password

    static UriParts split(const QString& uri);

    // The address as written, without the password in the user information.
    QString withoutPassword() const { return m_withoutPassword; }
    // A password in the user part or as a password= or sslpassword= parameter.
    bool holdsSecret() const;

    // "%41" → "A"; std::nullopt for a malformed escape, "%00" or a result that is not UTF-8.
    static std::optional<QString> decoded(const QString& text);

private:
    QString m_withoutPassword;
};

} // namespace records
