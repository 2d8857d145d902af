#pragma once

#include <QString>

namespace records {

// Why a connection to a server did not open, as far as the engine's client tells the causes apart.
enum class ConnectProblem {
    Unreachable,        // nothing answers at the address, or not in time
    UnknownHost,        // the server's name is not known in the network
    PasswordRefused,    // user or password refused
    PasswordMissing,    // the server asks for a password and none was given
    DatabaseMissing,    // the server has no database of that name
    DatabaseDenied,     // the user may not open that database (or it does not exist)
    SslRequired,        // the server allows no connection without encryption from here
    SslUnavailable,     // the address asks for encryption the server does not offer
    TooManyConnections, // the server takes no more connections now
    Other,
};

// What a connection failure names besides its cause.
struct ConnectFailure {
    ConnectProblem problem = ConnectProblem::Other;
    QString engine;         // "PostgreSQL"
    QString host;           // as the address names it: "db.firma.de:5432" or a socket
    QString database;       // the database's name
    QString passwordPlaces; // where this engine's client finds a password, German
    QString engineText;     // the client's own words, without the password
};

// "Keine Verbindung zum Server …, Datenbank …." with the cause and the next step in German, and the
// engine's own words after it.
QString connectFailureText(const ConnectFailure& failure);

// An engine's message as one line: libpq indents its hints with tabs and breaks lines.
QString engineWords(const QString& text);

} // namespace records
