#pragma once

#include <QString>

// Texts for a terminal. What a subcommand prints may come from the log, where another program or a
// careless colleague can have stored anything: an escape sequence would drive the terminal, a line break
// or a carriage return would fake a line, a bidi override would reverse what is shown. Such characters
// are printed escaped, as \u001b, \u202e or \U000e0001.
namespace cli::TerminalText {

// One line: every control, format and line or paragraph separator character escaped, line breaks too.
QString line(const QString& text);

// A message of the program's own, with values in it: its line feeds stay, everything else as line().
QString message(const QString& text);

} // namespace cli::TerminalText
