/*
 * Turns the bytes of one field on a Jet page into a QVariant, and judges beforehand whether a
 * column can be read that way. mdbTypeFits and mdbColumnFault look at the definition only, while
 * decodeMdbValue takes the bytes from the page held in mdb->pg_buf. The decoder treats every type
 * it has no case for as MDB_NUMERIC, so it must be given only columns whose type mdbTypeFits
 * accepts. fixedSize is the shared table of widths: the definition and each field are measured
 * against it. The file keeps no state between calls.
 */
#include "mdbreader/MdbValues.h"

#include "mdbreader/MdbMemo.h"

#include <QDate>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace records {

namespace {

// The stored width of a type in bytes. 0 means that the width is not checked, as for Text and
// Memo, so callers test for size > 0 before comparing.
int fixedSize(int stored) {
    switch (stored) {
    case MDB_BYTE:
        return 1;
    case MDB_INT:
        return 2;
    case MDB_LONGINT:
    case MDB_FLOAT:
        return 4;
    case MDB_DOUBLE:
    case MDB_DATETIME:
    case MDB_MONEY:
        return 8;
    case MDB_NUMERIC:
        return 17;
    default:
        return 0;
    }
}

// The shortest decimal that reads back as the same single, so 12.3 stays 12.3 and not 12.300000190734863.
double singleAsDouble(float value) {
    // to_chars writes no terminating zero, so the parse is bounded by written.ptr. The caller
    // passes finite numbers only.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double result = value;
    std::from_chars(text, written.ptr, result);
    return result;
}

// Fills exactly `width` characters from the right, with leading zeros and no terminator: 7 in
// width 2 gives "07". The value must not be negative, and digits beyond the width are dropped.
void putDigits(char* at, int width, qint64 value) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
}

// Jet 4 Text: UCS-2, or after the mark FF FE runs of one byte per character (Latin-1) and of UCS-2,
// each run ended by a zero byte. Decoded here rather than by libmdb, which converts every text through
// iconv into a buffer of its bind size.
QString jet4Text(const unsigned char* bytes, int size) {
    QString text;
    const bool compressed = size >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe;
    if (!compressed) {
        // An odd last byte is half a character and is left out.
        text.resize(size / 2);
        std::memcpy(text.data(), bytes, size_t(text.size()) * 2);
        return text;
    }
    text.reserve(size);
    // The text after the mark starts in one-byte mode, and each zero byte switches the mode
    // without giving a character. FF FE 41 42 00 AC 20 00 43 reads as "AB", then the two-byte unit
    // 20AC, then "C": "AB€C".
    bool single = true;
    for (int i = 2; i < size;) {
        if (bytes[i] == 0) {
            single = !single;
            ++i;
        } else if (single) {
            text += QChar(char16_t(bytes[i++]));
        } else if (i + 1 < size) {
            text += QChar(char16_t(bytes[i] | bytes[i + 1] << 8));
            i += 2;
        } else {
            // A single byte left over in a two-byte run cannot form a character; the text before
            // it is kept.
            break;
        }
    }
    return text;
}

// Jet 3 Text in the file's code page, converted by libmdb; one stored byte gives at most three bytes
// of UTF-8.
QString jet3Text(MdbHandle* mdb, const char* bytes, int size) {
    QByteArray converted(3 * qsizetype(size) + 16, '\0');
    const int length = mdb_unicode2ascii(mdb, bytes, size_t(size), converted.data(), size_t(converted.size()));
    // The clamp keeps the reported length inside the buffer, and a negative one gives an empty
    // text.
    return QString::fromUtf8(converted.constData(), std::clamp<qsizetype>(length, 0, converted.size()));
}

QString storedText(MdbHandle* mdb, const char* bytes, int size) {
    if (IS_JET3(mdb))
        return jet3Text(mdb, bytes, size);
    return jet4Text(reinterpret_cast<const unsigned char*>(bytes), size);
}

QString columnName(const MdbColumn& column) {
    return mdbQuoted(QString::fromUtf8(column.name));
}

// Has the return type of decodeMdbValue, so that its result can be passed on as it is.
std::variant<QVariant, BadValue, DamagedValue> finite(double number, const QString& shown) {
    if (!std::isfinite(number))
        return BadValue{QStringLiteral("keine gültige Zahl"), shown};
    return QVariant(number);
}

} // namespace

bool mdbTypeFits(ColumnType wanted, int stored) {
    switch (wanted) {
    case ColumnType::Text:
        return stored == MDB_TEXT || stored == MDB_MEMO;
    case ColumnType::DateTime:
        return stored == MDB_DATETIME;
    case ColumnType::Number:
        return stored == MDB_BYTE || stored == MDB_INT || stored == MDB_LONGINT || stored == MDB_FLOAT ||
               stored == MDB_DOUBLE || stored == MDB_MONEY || stored == MDB_NUMERIC;
    }
    return false;
}

QString mdbTypeName(int stored) {
    switch (stored) {
    case MDB_BOOL:
        return QStringLiteral("Ja/Nein");
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_NUMERIC:
        return QStringLiteral("Zahl");
    case MDB_MONEY:
        return QStringLiteral("Währung");
    case MDB_DATETIME:
        return QStringLiteral("Datum/Uhrzeit");
    case MDB_TEXT:
        return QStringLiteral("Text");
    case MDB_MEMO:
        return QStringLiteral("Memo");
    case MDB_OLE:
        return QStringLiteral("OLE-Objekt");
    case MDB_REPID:
        return QStringLiteral("Replikations-ID");
    // Takes in every type not listed above, so a message can name a column of any stored type.
    default:
        return QStringLiteral("Binär");
    }
}

QString expectedTypeName(ColumnType wanted) {
    switch (wanted) {
    case ColumnType::Text:
        return QStringLiteral("Text oder Memo");
    case ColumnType::DateTime:
        return QStringLiteral("Datum/Uhrzeit");
    case ColumnType::Number:
        return QStringLiteral("eine Zahl");
    }
    return {};
}

std::optional<QString> jetDateText(double days) {
    // Must come before the conversion to qint64, which is undefined for NaN and for numbers out of
    // range. The bound lies just above the last day of 9999, which is day 2958465; the exact limit
    // is the year check below.
    if (!std::isfinite(days) || std::fabs(days) > 3e6)
        return std::nullopt;
    double whole = 0;
    // modf cuts towards zero and the fraction loses its sign, so -1.25 is day -1 at 0.25:
    // 1899-12-29 06:00:00, not 18:00:00 of the day before.
    const double fraction = std::fabs(std::modf(days, &whole));
    qint64 day = qint64(whole);
    qint64 seconds = std::llround(fraction * 86400.0);
    // Rounding can reach a full day: 0.999999 gives 86399.91 seconds, rounded to 86400, which
    // becomes 00:00:00 of the next day. Without this the hour would read 24.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    const QDate date = QDate(1899, 12, 30).addDays(day);
    // Also ensures that the year fits the four digits written below.
    if (date.year() < 100 || date.year() > 9999)
        return std::nullopt;
    // Written by hand: a log of 100,000 records is read faster this way than with QString::arg.
    char text[] = "0000-00-00 00:00:00";
    int year = 0, month = 0, dayOfMonth = 0;
    date.getDate(&year, &month, &dayOfMonth);
    putDigits(text, 4, year);
    putDigits(text + 5, 2, month);
    putDigits(text + 8, 2, dayOfMonth);
    putDigits(text + 11, 2, int(seconds / 3600));
    putDigits(text + 14, 2, int(seconds / 60 % 60));
    putDigits(text + 17, 2, int(seconds % 60));
    return QString::fromLatin1(text, sizeof text - 1);
}

// Types for which fixedSize gives 0 pass the first two checks. Text may be of fixed or variable
// length, and only a fixed length of 0 or less is refused.
std::optional<QString> mdbColumnFault(const MdbColumn& column) {
    const int size = fixedSize(column.col_type);
    const bool longValue = column.col_type == MDB_MEMO || column.col_type == MDB_OLE;
    if (size > 0 && !column.is_fixed)
        return QStringLiteral("die Spalte %1 hat den Typ %2, ist aber nicht als fest lang eingetragen")
            .arg(columnName(column), mdbTypeName(column.col_type));
    if (size > 0 && column.col_size != size)
        return QStringLiteral("die Spalte %1 hat den Typ %2 mit %3 Bytes, dieser Typ hat %4")
            .arg(columnName(column), mdbTypeName(column.col_type))
            .arg(column.col_size)
            .arg(size);
    if (longValue && column.is_fixed)
        return QStringLiteral("die Spalte %1 hat den Typ %2, ist aber als fest lang eingetragen")
            .arg(columnName(column), mdbTypeName(column.col_type));
    if (column.col_type == MDB_TEXT && column.is_fixed && column.col_size <= 0)
        return QStringLiteral("die Spalte %1 hat den Typ Text mit fester Länge 0").arg(columnName(column));
    return std::nullopt;
}

std::variant<QVariant, BadValue, DamagedValue> decodeMdbValue(MdbHandle* mdb, const MdbColumn& column,
                                                              const MdbField& field) {
    const bool textual = column.col_type == MDB_TEXT || column.col_type == MDB_MEMO;
    if (field.is_null)
        return QVariant();
    // Has to precede the size check, which would refuse an empty number or date. Those count as
    // NULL, whereas an empty Text or Memo remains a text.
    if (field.siz == 0)
        return textual ? QVariant(QString(QLatin1String(""))) : QVariant();
    const int pageSize = int(mdb->fmt->pg_size);
    const int size = fixedSize(column.col_type);
    // Guards every read from the page below. A type of known width must match it exactly; where
    // the width is 0, `field.siz < size` still catches a negative length. On a page of 4096 bytes,
    // a date at 4090 would end at 4098 and is refused.
    if (field.start < 0 || field.siz < size || (size > 0 && field.siz != size) || field.start + field.siz > pageSize)
        return BadValue{QStringLiteral("ein Wert außerhalb seines Datensatzes"),
                        QStringLiteral("%1 Bytes ab Byte %2").arg(field.siz).arg(field.start)};
    void* page = mdb->pg_buf;
    switch (column.col_type) {
    case MDB_TEXT:
        return QVariant(storedText(mdb, reinterpret_cast<const char*>(mdb->pg_buf) + field.start, field.siz));
    case MDB_MEMO: {
        auto bytes = mdbMemoBytes(mdb, field.start, field.siz);
        if (auto* reason = std::get_if<QString>(&bytes))
            return DamagedValue{*reason};
        const QByteArray& stored = std::get<QByteArray>(bytes);
        return QVariant(storedText(mdb, stored.constData(), int(stored.size())));
    }
    case MDB_DATETIME: {
        const double days = mdb_get_double(page, field.start);
        if (auto date = jetDateText(days))
            return QVariant(*date);
        // Seventeen significant digits identify the stored double exactly, so the message shows
        // what the file holds.
        return BadValue{QStringLiteral("kein gültiges Datum"), QString::number(days, 'g', 17)};
    }
    case MDB_BYTE:
        return QVariant(double(mdb_get_byte(page, field.start)));
    case MDB_INT:
        // The cast restores the sign: the bytes FF FF are -1, not 65535.
        return QVariant(double(qint16(mdb_get_int16(page, field.start))));
    case MDB_LONGINT:
        return QVariant(double(qint32(mdb_get_int32(page, field.start))));
    case MDB_MONEY: {
        qint64 tenThousandths;
        // Money is a little-endian integer counting ten-thousandths, so 123456 is 12.3456. It is
        // copied out because a field can start at any offset, aligned or not.
        std::memcpy(&tenThousandths, mdb->pg_buf + field.start, sizeof tenThousandths);
        return QVariant(double(qFromLittleEndian(tenThousandths)) / 10000.0);
    }
    case MDB_FLOAT: {
        const float single = mdb_get_single(page, field.start);
        if (!std::isfinite(single))
            return BadValue{QStringLiteral("keine gültige Zahl"), QString::number(single)};
        return QVariant(singleAsDouble(single));
    }
    case MDB_DOUBLE: {
        const double number = mdb_get_double(page, field.start);
        return finite(number, QString::number(number));
    }
    default: { // MDB_NUMERIC: libmdb writes its digits itself, with a point whatever the locale
        char* digits = mdb_numeric_to_string(mdb, field.start, column.col_scale, column.col_prec);
        bool ok = false;
        const double number = QByteArray(digits).toDouble(&ok);
        // The text is copied for the message before g_free releases the string libmdb allocated.
        const QString shown = QString::fromLatin1(digits);
        g_free(digits);
        if (!ok)
            return BadValue{QStringLiteral("keine gültige Zahl"), shown};
        return QVariant(number);
    }
    }
}

} // namespace records
