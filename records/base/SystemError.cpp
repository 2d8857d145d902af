/*
 * Translates errno values and the error state of a QFileDevice into German sentences, without
 * keeping any state. fileReason() first tries to get back from the file's error string to an errno
 * value, because reason() has the more exact sentences. If no number is found, the file's coarser
 * error code picks the sentence and Qt's own text is added as detail.
 */
#include "records/base/SystemError.h"

#include <QFileDevice>

#include <cerrno>

namespace records::SystemError {

namespace {

// The errno value whose system text Qt put into an error string, or 0. Qt words it with
// qt_error_string(), so comparing with the same function finds the number again.
int errorNumberOf(const QString& text) {
    // 0 stands for "not found", which fileReason() tests for; no real error has that number.
    if (text.isEmpty())
        return 0;
    // The whole text has to match, so a string in which Qt put anything around the system's words
    // finds no number and falls back to the file's error code. Numbers from 134 up are not tried
    // and end the same way.
    for (int number = 1; number < 134; ++number) {
        if (qt_error_string(number) == text)
            return number;
    }
    return 0;
}

// The second choice, for errors without a recognised errno value. The switch has no default label,
// so a compiler can warn when Qt adds an enumerator; whatever is not named gets the general
// sentence at the end.
QString fileErrorReason(QFileDevice::FileError error) {
    switch (error) {
    case QFileDevice::ReadError:
        return QStringLiteral("Die Datei kann nicht gelesen werden.");
    case QFileDevice::WriteError:
        return QStringLiteral("Die Datei kann nicht vollständig geschrieben werden; vielleicht ist der Datenträger "
                              "voll.");
    case QFileDevice::FatalError:
        return QStringLiteral("Beim Zugriff auf die Datei ist ein schwerer Fehler aufgetreten.");
    case QFileDevice::ResourceError:
        return QStringLiteral("Dem System fehlen dafür Mittel (Speicher, Platz auf dem Datenträger oder offene "
                              "Dateien).");
    case QFileDevice::OpenError:
        return QStringLiteral("Die Datei kann nicht geöffnet werden.");
    case QFileDevice::AbortError:
        return QStringLiteral("Der Vorgang wurde abgebrochen.");
    case QFileDevice::TimeOutError:
        return QStringLiteral("Der Vorgang hat zu lange gedauert.");
    case QFileDevice::RemoveError:
        return QStringLiteral("Die Datei kann nicht entfernt werden.");
    case QFileDevice::RenameError:
        return QStringLiteral("Die fertige Datei kann nicht an ihren Platz gelegt werden.");
    case QFileDevice::PositionError:
        return QStringLiteral("In der Datei kann nicht an die gewünschte Stelle gesprungen werden.");
    case QFileDevice::ResizeError:
        return QStringLiteral("Die Größe der Datei kann nicht geändert werden.");
    case QFileDevice::PermissionsError:
        return QStringLiteral("Der Zugriff auf die Datei ist nicht erlaubt.");
    case QFileDevice::CopyError:
        return QStringLiteral("Die Datei kann nicht kopiert werden.");
    case QFileDevice::NoError:
    case QFileDevice::UnspecifiedError:
        break;
    }
    return QStringLiteral("Beim Zugriff auf die Datei ist ein Fehler aufgetreten.");
}

} // namespace

// Values that mean the same to the user share a sentence, such as EACCES and EPERM. EDQUOT and
// ESTALE come from POSIX, not from the C++ standard, so this builds only where the system's
// headers define them.
QString reason(int errorNumber) {
    switch (errorNumber) {
    case ENOENT:
        return QStringLiteral("Die Datei oder der Ordner existiert nicht.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Der Zugriff ist nicht erlaubt (fehlende Rechte).");
    case ENOSPC:
        return QStringLiteral("Der Datenträger ist voll.");
    // Kept apart from ENOSPC: a user's quota can be used up while the disk still has room.
    case EDQUOT:
        return QStringLiteral("Der zugeteilte Speicherplatz (Quota) ist aufgebraucht.");
    case EROFS:
        return QStringLiteral("Der Datenträger ist schreibgeschützt.");
    case EISDIR:
        return QStringLiteral("Der Pfad ist ein Ordner, keine Datei.");
    case ENOTDIR:
        return QStringLiteral("Ein Teil des Pfads ist kein Ordner.");
    case ENAMETOOLONG:
        return QStringLiteral("Der Dateiname ist zu lang.");
    case EEXIST:
        return QStringLiteral("Die Datei existiert bereits.");
    case EFBIG:
        return QStringLiteral("Die Datei wird zu groß.");
    case EIO:
        return QStringLiteral("Der Datenträger meldet einen Lese- oder Schreibfehler.");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("Die Datei wird gerade von einem anderen Programm benutzt.");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Es sind zu viele Dateien gleichzeitig geöffnet.");
    case ENOMEM:
        return QStringLiteral("Der Arbeitsspeicher reicht nicht aus.");
    case ELOOP:
        return QStringLiteral("Der Pfad enthält zu viele symbolische Verknüpfungen.");
    case EXDEV:
        return QStringLiteral("Die Datei kann nicht über die Grenze eines Datenträgers verschoben werden.");
    case ETIMEDOUT:
        return QStringLiteral("Die Gegenstelle antwortet nicht rechtzeitig.");
    case ECONNREFUSED:
        return QStringLiteral("Die Gegenstelle nimmt keine Verbindung an.");
    case EHOSTUNREACH:
    case ENETUNREACH:
        return QStringLiteral("Die Gegenstelle ist im Netz nicht erreichbar.");
    case ESTALE:
        return QStringLiteral("Die Datei auf dem Netzlaufwerk ist nicht mehr gültig.");
    // On Linux, EINVAL ends here as "Das Betriebssystem meldet Fehler Nr. 22 (Invalid argument).".
    // The number is filled in before the system's text, so a percent sign in that text is not
    // taken for a placeholder.
    default:
        // An unusual cause: the number and the system's own words help an administrator.
        return QStringLiteral("Das Betriebssystem meldet Fehler Nr. %1 (%2).")
            .arg(errorNumber)
            .arg(qt_error_string(errorNumber));
    }
}

QString fileReason(const QFileDevice& file) {
    // The text and the code are read from the file as it stands, so this has to be called before
    // another operation on the file resets its error.
    const QString text = file.errorString();
    if (const int number = errorNumberOf(text))
        return reason(number);
    // Qt's own sentences (QSaveFile's "Partial write. Partition full?" and the like) stay as detail.
    const QString german = fileErrorReason(file.error());
    // "Unknown error" is what Qt returns when no text was set, so it would add nothing in
    // parentheses. Both arguments go into one arg() call, so a "%1" inside Qt's text, for instance
    // from a file name, stays as it is.
    return text.isEmpty() || text == QLatin1String("Unknown error") ? german
                                                                    : QStringLiteral("%1 (%2)").arg(german, text);
}

} // namespace records::SystemError
