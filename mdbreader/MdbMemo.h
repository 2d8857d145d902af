#pragma once

#include "mdbreader/MdbFile.h"

#include <QByteArray>
#include <QString>

#include <variant>

namespace records {

// The stored bytes of a Memo value whose 12-byte head libmdb found at `start` (`size` bytes with the
// head) in its page buffer: kept in the row, on one long-value page, or on a chain of them. Read whole or
// not at all: every page pointer and row is checked, and the bytes found must be as many as the head
// says. Otherwise the German reason why not ("gespeichert sind 7.000 Bytes, gefunden 3.500").
std::variant<QByteArray, QString> mdbMemoBytes(MdbHandle* mdb, int start, int size);

// The bytes of row `pointer & 0xff` on data page `pointer >> 8` of a file of `pages` pages, read into
// libmdb's second page buffer; with `longValue` the page must be one of long values. Refused with the
// German reason when the page is outside the file or of another kind, or the row is missing, deleted or
// outside its page.
std::variant<QByteArray, QString> mdbPageRow(MdbHandle* mdb, qint64 pages, quint32 pointer, bool longValue);

} // namespace records
