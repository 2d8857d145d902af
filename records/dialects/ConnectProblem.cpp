/*
 * Turns a failed connection into the German message the user reads. connectFailureText() names
 * host and database in the first line, takes the advice below it from cause(), and closes with the
 * client's own words, which engineWords() has flattened to one line. The fields of ConnectFailure
 * go into the message as they are, so a password must already be gone from engineText.
 */
#include "records/dialects/ConnectProblem.h"

#include <QStringList>

namespace records {

namespace {

// The switch has no default, so a compiler that checks enum switches can report a new
// ConnectProblem that has no text yet. Other leaves the switch and gets the general advice at the
// end.
QString cause(const ConnectFailure& failure) {
    switch (failure.problem) {
    case ConnectProblem::Unreachable:
        return QStringLiteral("Der Server antwortet nicht. Bitte prüfen Sie, ob der %1-Server läuft und unter "
                              "dieser Adresse und diesem Port Verbindungen annimmt, und ob die Adresse stimmt.")
            .arg(failure.engine);
    case ConnectProblem::UnknownHost:
        return QStringLiteral("Den Servernamen kennt das Netz nicht. Bitte prüfen Sie die Schreibweise des Servers "
                              "in der Adresse.");
    case ConnectProblem::PasswordRefused:
        return QStringLiteral("Der Server lehnt Benutzer oder Kennwort ab. Bitte prüfen Sie den Benutzernamen in der "
                              "Adresse und das Kennwort in %1.")
            .arg(failure.passwordPlaces);
    case ConnectProblem::PasswordMissing:
        return QStringLiteral("Der Server verlangt ein Kennwort, es ist aber keines angegeben. Bitte tragen Sie es "
                              "in %1 ein.")
            .arg(failure.passwordPlaces);
    case ConnectProblem::DatabaseMissing:
        return QStringLiteral("Die Datenbank „%1“ gibt es auf diesem Server nicht. Bitte prüfen Sie den Namen in der "
                              "Adresse, oder lassen Sie die Datenbank vom Verwalter des Servers anlegen.")
            .arg(failure.database);
    case ConnectProblem::DatabaseDenied:
        return QStringLiteral("Der Benutzer darf die Datenbank „%1“ nicht öffnen, oder es gibt sie nicht. Bitte "
                              "prüfen Sie den Namen in der Adresse, oder lassen Sie sich vom Verwalter des Servers "
                              "das Recht darauf geben.")
            .arg(failure.database);
    case ConnectProblem::SslRequired:
        return QStringLiteral("Der Server lässt eine Verbindung von diesem Rechner so nicht zu; vielleicht verlangt "
                              "er eine verschlüsselte Verbindung (SSL). Bitte fragen Sie den Verwalter des Servers, "
                              "welche Verbindung er zulässt (etwa ?sslmode=require in der Adresse).");
    case ConnectProblem::SslUnavailable:
        return QStringLiteral("Die Adresse verlangt eine verschlüsselte Verbindung (SSL), die der Server nicht "
                              "anbietet. Bitte prüfen Sie die SSL-Angaben der Adresse, oder lassen Sie SSL auf dem "
                              "Server einrichten.");
    case ConnectProblem::TooManyConnections:
        return QStringLiteral("Der Server nimmt gerade keine weiteren Verbindungen an (zu viele Verbindungen). Bitte "
                              "versuchen Sie es gleich noch einmal; bleibt es so, kann der Verwalter des Servers die "
                              "Grenze erhöhen.");
    case ConnectProblem::Other:
        break;
    }
    return QStringLiteral("Bitte prüfen Sie die Adresse und ob der Server läuft.");
}

} // namespace

// Tabs, line breaks and runs of spaces become one space and the ends are trimmed:
// "refused\n\tHINT: x" gives "refused HINT: x", and blank text gives an empty string.
QString engineWords(const QString& text) {
    return text.simplified();
}

QString connectFailureText(const ConnectFailure& failure) {
    // One arg() call with three texts fills the places in a single pass, so a "%2" inside the host
    // or database name stays as it is; chained calls would replace it.
    QString text = QStringLiteral("Keine Verbindung zum Server %1, Datenbank %2.\n%3")
                       .arg(failure.host, failure.database, cause(failure));
    // Text that is empty or only white space adds no line, so no empty brackets follow the advice.
    if (const QString words = engineWords(failure.engineText); !words.isEmpty())
        text += QStringLiteral("\n(%1 meldet: %2)").arg(failure.engine, words);
    return text;
}

} // namespace records
