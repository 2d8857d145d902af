/*
 * Fetches the bytes of a Memo value from wherever its head says they lie. mdbMemoBytes() reads the
 * head in the main page buffer and picks one of three ways; the two that leave the row go through
 * mdbPageRow(), which loads pages into the alternate buffer, so the row being decoded stays where
 * it is. Failures travel up as German phrases without file or column, which the caller puts into
 * its own message.
 */
#include "mdbreader/MdbMemo.h"

#include <QLocale>

#include <cstring>

#include <sys/stat.h>

namespace records {

namespace {

constexpr quint32 inlineValue = 0x80000000u;
constexpr quint32 singlePage = 0x40000000u;
constexpr quint32 lengthMask = 0x3fffffffu;
// The whole top byte, not just the two flags: lengthMask would count bits 24 to 29 as length, so a
// chained value must have them clear and stays below 16 MiB.
constexpr quint32 chainFlags = 0xff000000u;
constexpr int headSize = 12;
constexpr int pointerSize = 4;
constexpr int rowOffsetMask = 0x1fff;
constexpr int deletedRow = 0x8000;
constexpr unsigned char dataPage = 0x01;

QString number(qint64 value) {
    return QLocale(QLocale::German, QLocale::Germany).toString(value);
}

QString lengthMismatch(qint64 stored, qint64 found) {
    return QStringLiteral("gespeichert sind %1 Bytes, gefunden %2").arg(number(stored), number(found));
}

// Zero when the size cannot be read, which makes every page pointer fall outside the file.
qint64 filePages(MdbHandle* mdb) {
    struct stat file{};
    if (fstat(fileno(mdb->f->stream), &file) != 0)
        return 0;
    return qint64(file.st_size) / qint64(mdb->fmt->pg_size);
}

// Each row of the chain starts with the pointer to the next; the last points nowhere.
std::variant<QByteArray, QString> chainedValue(MdbHandle* mdb, qint64 pages, quint32 pointer, quint32 length) {
    QByteArray value;
    for (qint64 hops = 0; pointer != 0; ++hops) {
        // A loop of parts with data soon exceeds the length below; this limit ends a loop of parts
        // that hold nothing but their four-byte pointer.
        if (hops >= pages)
            return QStringLiteral("die Kette seiner Seiten läuft im Kreis");
        auto row = mdbPageRow(mdb, pages, pointer, true);
        if (auto* error = std::get_if<QString>(&row))
            return *error;
        const QByteArray& part = std::get<QByteArray>(row);
        if (part.size() < pointerSize)
            return QStringLiteral("ein Teil auf Seite %1 ist zu kurz").arg(number(pointer >> 8));
        // Tested before appending, so the value never outgrows the length in the head. With a
        // length of 7000, two parts of 3504 bytes add 3500 each and fit exactly.
        if (value.size() + part.size() - pointerSize > qsizetype(length))
            return lengthMismatch(length, value.size() + part.size() - pointerSize);
        value.append(part.constData() + pointerSize, part.size() - pointerSize);
        pointer = quint32(mdb_get_int32(const_cast<char*>(part.constData()), 0));
    }
    if (value.size() != qsizetype(length))
        return lengthMismatch(length, value.size());
    return value;
}

} // namespace

std::variant<QByteArray, QString> mdbPageRow(MdbHandle* mdb, qint64 pages, quint32 pointer, bool longValue) {
    // The low byte is the row, the rest the page: 0x1203 means row 3 on page 18.
    const quint32 page = pointer >> 8;
    const int row = int(pointer & 0xff);
    const int pageSize = int(mdb->fmt->pg_size);
    if (page == 0 || qint64(page) >= pages)
        return QStringLiteral("ein Verweis zeigt auf Seite %1, die Datei hat nur %2 Seiten")
            .arg(number(page), number(pages));
    if (mdb_read_alt_pg(mdb, page) != pageSize)
        return QStringLiteral("Seite %1 kann nicht gelesen werden").arg(number(page));
    const unsigned char* bytes = mdb->alt_pg_buf;
    if (bytes[0] != dataPage || (longValue && std::memcmp(bytes + 4, "LVAL", 4) != 0))
        return QStringLiteral("Seite %1 ist keine Seite %2")
            .arg(number(page), longValue ? QStringLiteral("langer Werte") : QStringLiteral("mit Daten"));
    const int countAt = mdb->fmt->row_count_offset;
    const int rows = mdb_get_int16(mdb->alt_pg_buf, countAt);
    const int offsetsEnd = countAt + 2 + 2 * rows;
    if (row >= rows || offsetsEnd > pageSize)
        return QStringLiteral("auf Seite %1 gibt es den Eintrag Nr. %2 nicht").arg(number(page), number(row));
    const int offset = mdb_get_int16(mdb->alt_pg_buf, countAt + 2 + 2 * row);
    const int begin = offset & rowOffsetMask;
    // Rows fill the page from its end backwards, so a row ends where the one before it begins.
    // With row 0 at 4000 and row 1 at 3900 on a 4096-byte page, row 1 holds bytes 3900 to 3999.
    const int end = row == 0 ? pageSize : mdb_get_int16(mdb->alt_pg_buf, countAt + 2 * row) & rowOffsetMask;
    if ((offset & deletedRow) || begin < offsetsEnd || begin > end || end > pageSize)
        return QStringLiteral("der Eintrag Nr. %1 auf Seite %2 ist gelöscht oder liegt außerhalb der Seite")
            .arg(number(row), number(page));
    return QByteArray(reinterpret_cast<const char*>(bytes) + begin, end - begin);
}

std::variant<QByteArray, QString> mdbMemoBytes(MdbHandle* mdb, int start, int size) {
    if (size < headSize)
        return QStringLiteral("sein Kopf ist nur %1 Bytes lang").arg(size);
    const quint32 head = quint32(mdb_get_int32(mdb->pg_buf, start));
    const quint32 pointer = quint32(mdb_get_int32(mdb->pg_buf, start + 4));
    const quint32 length = head & lengthMask;
    // An inline value fills the rest of the field, so its length must be exactly size less the
    // head; both flags at once are refused.
    if (head & inlineValue) {
        if ((head & singlePage) || length != quint32(size - headSize))
            return lengthMismatch(length, size - headSize);
        return QByteArray(reinterpret_cast<const char*>(mdb->pg_buf) + start + headSize, size - headSize);
    }
    const qint64 pages = filePages(mdb);
    // Bounds the length by the file's size before any page is followed.
    if (qint64(length) > pages * qint64(mdb->fmt->pg_size))
        return QStringLiteral("gespeichert sind %1 Bytes, mehr als die ganze Datei").arg(number(length));
    if (head & singlePage) {
        auto row = mdbPageRow(mdb, pages, pointer, true);
        if (auto* bytes = std::get_if<QByteArray>(&row); bytes && bytes->size() != qsizetype(length))
            return lengthMismatch(length, bytes->size());
        return row;
    }
    if (head & chainFlags)
        return QStringLiteral("er ist auf unbekannte Art gespeichert (Kennung %1)")
            .arg(head >> 24, 2, 16, QLatin1Char('0'));
    return chainedValue(mdb, pages, pointer, length);
}

} // namespace records
