#pragma once

struct sqlite3;

// The history's seal (records::Seal) computed by SQLite itself, through functions of this program
// registered on each connection: a save then writes its entry, sealed, with one INSERT … SELECT.
//   kfz_siegel(previous, field, …): the SHA-256 of the fields' encoding followed by `previous` (64 hex
//     digits, or NULL for none) as raw bytes, as 64 lowercase hex digits;
//   kfz_zahl(value): a number in its text form (Seal::numberText), any other value as it is.
// A field is taken as Seal::field() takes the value Qt's driver reads for it.
namespace records::SqliteSeal {

// Registers the functions on `handle`; false where SQLite refused.
bool registerOn(sqlite3* handle);
// Whether they have been registered on a connection: nowhere when Qt's driver runs on a SQLite library
// of its own, whose handles this program cannot use.
bool available();

} // namespace records::SqliteSeal
