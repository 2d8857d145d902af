#include "app/PasswordArguments.h"

#include "records/dialects/Dialects.h"
#include "records/store/Database.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>

#include <cstring>

namespace {

const QString warningStart = QStringLiteral(
    "Warnung: Ein Kennwort in der Datenbankadresse auf der Befehlszeile können andere Benutzer dieses Rechners "
    "sehen (etwa mit ps), und es bleibt in der Befehlshistorie der Shell. Das Programm entfernt es sofort aus "
    "seiner Befehlszeile; sicherer steht es ");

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

// The address as it may stay visible, or an empty text when it needs no change.
QString visibleAddress(const QString& address) {
    return records::dialectFor(address).withoutSecrets(address);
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
    QString saferPlace;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const QString visible = visibleForm(argument);
        if (visible.isEmpty())
            continue;
        overwrite(argv[i], visible.toLocal8Bit());
        if (saferPlace.isEmpty())
            saferPlace = records::dialectFor(argument.mid(addressStart(argument))).saferPasswordPlace();
    }
    if (!saferPlace.isEmpty())
        err << warningStart << saferPlace << Qt::endl;
    return !saferPlace.isEmpty();
}
