#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cli::Csv {

// A field as RFC 4180 writes it, with ';' between fields: quoted when it holds a separator, a quote or a
// line break, its quotes doubled.
QString field(const QString& text);

// The whole file the way German spreadsheet programs open it without asking: UTF-8 with a byte order
// mark, ';' between fields, CRLF after every record.
QByteArray document(const QList<QStringList>& records);

} // namespace cli::Csv
