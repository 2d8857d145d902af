#pragma once

#include "mdbreader/MdbFile.h"
#include "records/base/Schema.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

namespace records {

// Whether a stored Access column type can fill a column of the log, and the German names for both.
bool mdbTypeFits(ColumnType wanted, int stored);
QString mdbTypeName(int stored);
QString expectedTypeName(ColumnType wanted);

// The text of a stored Jet date (days since 1899-12-30, the fraction the time of that day counted
// forwards even before 1899), rounded to the second; std::nullopt outside the years 100 to 9999.
std::optional<QString> jetDateText(double days);

// A stored value that does not convert: what it is not ("kein gültiges Datum"), and what is stored.
struct BadValue {
    QString what;
    QString stored;
};

// A value that cannot be read whole because the file is damaged where it is kept (a Memo's pages):
// the German reason. Unlike a BadValue, the file is refused.
struct DamagedValue {
    QString what;
};

// Why a column's definition cannot describe values of its type (a date that is not fixed-length, a
// number of the wrong size, a Memo of fixed length), in German; std::nullopt when it fits.
std::optional<QString> mdbColumnFault(const MdbColumn& column);

// One value of a row libmdb has cracked, converted from what is stored rather than from libmdb's texts:
// QString for Text and Memo (in full, NULL apart from the empty text), double for numbers whatever the
// process locale, "YYYY-MM-DD HH:MM:SS" for dates whatever the year, QVariant() for NULL.
std::variant<QVariant, BadValue, DamagedValue> decodeMdbValue(MdbHandle* mdb, const MdbColumn& column,
                                                              const MdbField& field);

} // namespace records
