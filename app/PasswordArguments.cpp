#include "app/PasswordArguments.h"

#include "records/Database.h"
#include "records/MariaDbLocation.h"
#include "records/PostgresLocation.h"
#include "records/UriParts.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>

#include <cstring>

namespace {

const QString warningStart = QStringLiteral(
    "Warnung: Ein Kennwort in der Datenbankadresse auf der Befehlszeile können andere Benutzer dieses Rechners "
    "sehen (etwa mit ps), und es bleibt in der Befehlshistorie der Shell. Das Programm entfernt es sofort aus "
    "seiner Befehlszeile; sicherer steht es ");

QString warning(bool mariadb) {
    return warningStart +
           (mariadb ? QStringLiteral("in einer Optionsdatei von MariaDB: in ~/.my.cnf (Rechte 0600) in der Gruppe "
                                     "[client] als Zeile password=KENNWORT.")
                    : QStringLiteral("in ~/.pgpass (Rechte 0600), in der Datei, die PGPASSFILE nennt, oder in einer "
                                     "Dienstdatei (PGSERVICEFILE, Adresse mit ?service=NAME)."));
}

bool isServerAddress(const QString& text) {
    return records::Database::isServerLocation(text);
}

// The address in an argument: the argument itself, or what follows "--database=".
qsizetype addressStart(const QString& argument) {
    if (isServerAddress(argument))
        return 0;
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    return equals >= 0 && isServerAddress(argument.mid(equals + 1)) ? equals + 1 : -1;
}

bool holdsSecret(const records::UriParts& parts) {
    if (parts.password)
        return true;
    for (const records::UriParts::Parameter& parameter : parts.parameters) {
        if (parameter.key == QLatin1String("password") || parameter.key == QLatin1String("sslpassword"))
            return true;
    }
    return false;
}

// The address as it may stay visible, or an empty text when it needs no change.
QString visibleAddress(const QString& address) {
    const QString hidden = address.left(address.indexOf(QLatin1String("://")) + 3) + QStringLiteral("…");
    const records::UriParts parts = records::UriParts::split(address);
    // An address that cannot be taken apart may hold a password anywhere before an '@'.
    if (!parts.error.isEmpty())
        return address.contains(QLatin1Char('@')) ? hidden : QString();
    if (!holdsSecret(parts))
        return {};
    if (records::MariaDbLocation::isAddress(address))
        return parts.withoutPassword();
    const records::PostgresLocation where = records::PostgresLocation::parse(address);
    return where.error.isEmpty() ? where.safeAddress : hidden;
}

QString visibleForm(const QString& argument) {
    const qsizetype start = addressStart(argument);
    if (start < 0)
        return {};
    const QString address = visibleAddress(argument.mid(start));
    return address.isEmpty() ? QString() : argument.left(start) + address;
}

// The kernel shows the bytes of the argument area as they now are; the rest of the argument is
// cleared, so nothing of the old text remains.
void overwrite(char* argument, const QByteArray& replacement) {
    const std::size_t room = std::strlen(argument);
    const std::size_t length = std::min<std::size_t>(room, std::size_t(replacement.size()));
    std::memcpy(argument, replacement.constData(), length);
    std::memset(argument + length, 0, room - length);
}

} // namespace

bool hidePasswordArguments(int argc, char** argv, QTextStream& err) {
    bool changed = false;
    bool mariadb = false;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const QString visible = visibleForm(argument);
        if (visible.isEmpty())
            continue;
        overwrite(argv[i], visible.toLocal8Bit());
        changed = true;
        mariadb = mariadb || records::MariaDbLocation::isAddress(argument.mid(addressStart(argument)));
    }
    if (changed)
        err << warning(mariadb) << Qt::endl;
    return changed;
}
