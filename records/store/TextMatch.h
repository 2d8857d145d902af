#pragma once

#include <QString>

namespace records::TextMatch {

// Whether `text` contains `part` the way a person means it: in any case, with "ß" and "ss" alike, and
// with an umlaut matching both its letter without dots and its spelling with e ("Müller" is found by
// "müller", "MUELLER" and "Muller"). The same on every engine, as it never asks the database's collation.
bool contains(const QString& text, const QString& part);

// Whether a character shows nothing of its own where a person reads it: a control or format character, a
// line or paragraph separator. Such a character is refused in a registration and escaped on a terminal.
bool isInvisible(char32_t c);

} // namespace records::TextMatch
