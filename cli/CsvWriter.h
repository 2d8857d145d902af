#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cli::Csv {

// A text as a spreadsheet must take it: as data, never as a formula. Control characters other than tab
// and line breaks are dropped; a text that then starts with '=', '+', '-', '@', a tab or a carriage
// return gets a leading "'", which spreadsheet programs read as "this is text". Numbers and dates the
// program formatted itself do not go through here, so "-12,5" stays a number.
QString textCell(const QString& text);

// A field as RFC 4180 writes it, with ';' between fields: quoted when it holds a separator, a quote or a
// line break, its quotes doubled.
QString field(const QString& text);

// textCell(), then field(), appended to `out` in UTF-8: what a listing writes for each text of a record.
void appendTextField(QByteArray& out, const QString& text);

// One record as the file holds it: its fields joined by ';', then CRLF.
QString record(const QStringList& fields);
// What a file starts with so that spreadsheet programs take it as UTF-8.
extern const QByteArray byteOrderMark;

// The whole file the way German spreadsheet programs open it without asking: UTF-8 with a byte order
// mark, ';' between fields, CRLF after every record.
QByteArray document(const QList<QStringList>& records);

} // namespace cli::Csv
