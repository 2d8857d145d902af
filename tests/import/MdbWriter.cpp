/*
 * Builds an Access (Jet 4) database in memory, page by page, and writes it to disk in one go. The
 * add and change methods just record tables, rows and their oddities in m_tables; write() turns
 * them into bytes. It puts a catalogue table in front, reserves a definition page per table from
 * page 2 on, and lets FileBuilder append data and long-value pages behind them. The usage maps on
 * page 1 are found by row number, so tables must be handled in order. Encoding comes last, because
 * adding rows reads the pages back.
 */
#include "MdbWriter.h"

#include <QFile>

#include <array>
#include <cstring>

namespace {

constexpr int pageSize = 4096;
constexpr int dataHeaderSize = 14; // type, 1, free space, owner page, 4 unknown, row count
// Table t has its definition on page catalogPage + t, with the catalogue itself as table 0; the
// Ids in the catalogue rely on this.
constexpr int catalogPage = 2;
constexpr int mapPage = 1;
constexpr quint32 headerKey = 0x6b39dac7;
// Stored in the header of an encoded file; XORed with the page number it gives the key of each
// later page.
constexpr quint32 databaseKey = 0x2f3c5a17;
constexpr double creationDate = 45000.5; // its whole days mask the password bytes
// Counted in bytes of UCS-2, so a memo of up to 32 UTF-16 units stays in its row.
constexpr int inlineMemoLimit = 64;
// What is left of a page after the header, one row offset and the four-byte pointer to the next
// piece: 4096 - 14 - 2 - 4 = 4076.
constexpr int longValueChunk = pageSize - dataHeaderSize - 2 - 4;
constexpr quint32 deletedRow = 0x8000;
constexpr quint32 movedRow = 0x4000;
// Strips the two flags above from a row's 16-bit entry and leaves its offset in the page.
constexpr int rowOffsetMask = 0x1fff;

// Low byte first; higher bits of the value are dropped. It overwrites, so the bytes must already
// exist.
void put16(QByteArray& bytes, int at, quint32 value) {
    bytes[at] = char(value & 0xff);
    bytes[at + 1] = char((value >> 8) & 0xff);
}

void put32(QByteArray& bytes, int at, quint32 value) {
    put16(bytes, at, value & 0xffff);
    put16(bytes, at + 2, value >> 16);
}

void putDouble(QByteArray& bytes, int at, double value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

QByteArray le16(quint32 value) {
    QByteArray bytes(2, '\0');
    put16(bytes, 0, value);
    return bytes;
}

QByteArray le32(quint32 value) {
    QByteArray bytes(4, '\0');
    put32(bytes, 0, value);
    return bytes;
}

QByteArray ucs2(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text)
        bytes += le16(c.unicode());
    return bytes;
}

// Text as Access writes it: where that is shorter, the mark FF FE, then runs of one byte per character
// and runs of UCS-2, a zero byte between runs.
QByteArray compressedText(const QString& text) {
    bool compressible = false;
    for (const QChar c : text) {
        // A zero byte marks the change between runs. U+0100 would be stored as 00 01 and its first
        // byte taken for that mark, so one such character leaves the whole text uncompressed.
        if ((c.unicode() & 0xff) == 0)
            return ucs2(text);
        compressible = compressible || c.unicode() < 0x100;
    }
    if (!compressible)
        return ucs2(text);
    QByteArray bytes("\xff\xfe", 2);
    // Text begins in one-byte mode, so a first character above 0xFF puts a zero byte right behind
    // the mark. "Kfz Ж" becomes FF FE 4B 66 7A 20 00 16 04: nine bytes instead of ten.
    bool single = true;
    for (const QChar c : text) {
        if ((c.unicode() < 0x100) != single) {
            bytes += '\0';
            single = !single;
        }
        bytes += single ? QByteArray(1, char(c.unicode())) : le16(c.unicode());
    }
    return bytes;
}

// Works in place, and the same call with the same key undoes it. The state is built anew per call,
// so the key stream starts from its beginning each time. The key enters as four bytes, lowest
// first.
void rc4(quint32 key, char* data, int size) {
    std::array<unsigned char, 256> state;
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    const unsigned char keyBytes[4] = {static_cast<unsigned char>(key), static_cast<unsigned char>(key >> 8),
                                       static_cast<unsigned char>(key >> 16), static_cast<unsigned char>(key >> 24)};
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + state[i] + keyBytes[i % 4]) & 0xff;
        std::swap(state[i], state[j]);
    }
    for (int n = 0, i = 0, j = 0; n < size; ++n) {
        i = (i + 1) & 0xff;
        j = (j + state[i]) & 0xff;
        std::swap(state[i], state[j]);
        data[n] = char(data[n] ^ state[(state[i] + state[j]) & 0xff]);
    }
}

bool isFixed(MdbWriter::Type type) {
    return type != MdbWriter::Type::Text && type != MdbWriter::Type::Memo && type != MdbWriter::Type::Ole;
}

// Returns 0 for the variable types, which columnEntry() writes as the length of Memo and Ole
// columns.
int fixedSize(MdbWriter::Type type) {
    switch (type) {
    case MdbWriter::Type::Integer:
        return 2;
    case MdbWriter::Type::Long:
    case MdbWriter::Type::Single:
        return 4;
    case MdbWriter::Type::Double:
    case MdbWriter::Type::DateTime:
        return 8;
    default:
        return 0;
    }
}

// Without a default here, a compiler can warn about a new type that lacks a code; fixedSize() has
// a default and would give 0 for it without a word.
unsigned char typeCode(MdbWriter::Type type) {
    switch (type) {
    case MdbWriter::Type::Integer:
        return 0x03;
    case MdbWriter::Type::Long:
        return 0x04;
    case MdbWriter::Type::Single:
        return 0x06;
    case MdbWriter::Type::Double:
        return 0x07;
    case MdbWriter::Type::DateTime:
        return 0x08;
    case MdbWriter::Type::Text:
        return 0x0a;
    case MdbWriter::Type::Ole:
        return 0x0b;
    case MdbWriter::Type::Memo:
        return 0x0c;
    }
    return 0;
}

// A null still fills its width with zeros, because fixed columns keep their place in the row; the
// null mask alone tells it from a real 0.
QByteArray fixedValue(MdbWriter::Type type, const QVariant& value) {
    QByteArray bytes(fixedSize(type), '\0');
    if (value.isNull())
        return bytes;
    switch (type) {
    case MdbWriter::Type::Integer:
        put16(bytes, 0, quint32(value.toInt()));
        break;
    case MdbWriter::Type::Long:
        put32(bytes, 0, quint32(value.toLongLong()));
        break;
    case MdbWriter::Type::Single: {
        const float single = value.toFloat();
        std::memcpy(bytes.data(), &single, sizeof single);
        break;
    }
    // DateTime comes this way as well as Double, so rows must give dates as numbers.
    default:
        putDouble(bytes, 0, value.toDouble());
        break;
    }
    return bytes;
}

// Pages of the file as they are built; page 0 is the header, page 1 holds the tables' usage maps.
class FileBuilder {
public:
    // Reserves the header, the map page and the definition pages, so that their numbers are known
    // before the first data page is appended. The map page takes rows like a data page.
    explicit FileBuilder(int tdefPages)
        : m_pages(2 + tdefPages, QByteArray(pageSize, '\0')) {
        startDataPage(m_pages[mapPage], 0);
    }

    QList<QByteArray>& pages() { return m_pages; }

    // Appending can move the list's elements, so a reference to a page taken earlier must not be
    // used after this call.
    int newDataPage(quint32 owner) {
        m_pages.append(QByteArray(pageSize, '\0'));
        startDataPage(m_pages.last(), owner);
        return int(m_pages.size() - 1);
    }

    // Appends a row to a data page, its offset marked with `flags`; false when it does not fit.
    bool addRow(int page, const QByteArray& row, quint32 flags = 0) {
        QByteArray& bytes = m_pages[page];
        const int rows = rowCount(bytes);
        // Rows fill the page from its end downwards while their offsets grow up from the header,
        // so a new row ends where the last one starts.
        const int end = rows == 0 ? pageSize : rowStart(bytes, rows - 1);
        const int start = end - int(row.size());
        // The offset entry of the new row needs room too: an empty page takes a row of at most
        // 4096 - 14 - 2 = 4080 bytes.
        if (start < dataHeaderSize + 2 * (rows + 1))
            return false;
        bytes.replace(start, row.size(), row);
        put16(bytes, dataHeaderSize + 2 * rows, quint32(start) | flags);
        put16(bytes, 12, quint32(rows + 1));
        // A first row of 100 bytes starts at 3996 and leaves 3996 - 14 - 2 = 3980 bytes free.
        put16(bytes, 2, quint32(start - dataHeaderSize - 2 * (rows + 1)));
        return true;
    }

    // Turns row `slot` of `page` into a pointer to row `row` of page `target`.
    void pointRowTo(int page, int slot, int target, int row) {
        QByteArray& bytes = m_pages[page];
        const int start = rowStart(bytes, slot);
        // Overwrites the first four bytes of the row, which must be at least that long. The row
        // number has the low byte to itself, so it must stay below 256.
        put32(bytes, start, quint32(target) << 8 | quint32(row));
        put16(bytes, dataHeaderSize + 2 * slot, quint32(start) | movedRow);
    }

    // Stores a long value on pages of its own: one row, or a chain of rows each naming the next.
    quint32 storeLongValue(const QByteArray& data, bool chained) {
        if (!chained)
            return storeOnLongValuePage(data);
        quint32 next = 0;
        // Goes from the last piece to the first, since each piece needs the address of the one
        // after it; 0 ends the chain. For 10000 bytes the pieces start at 8152, 4076 and 0. The
        // index must be signed to leave the loop below 0.
        for (qsizetype from = (data.size() - 1) / longValueChunk * longValueChunk; from >= 0; from -= longValueChunk)
            next = storeOnLongValuePage(le32(next) + data.mid(from, longValueChunk));
        return next;
    }

    // The casts to quint8 keep bytes above 0x7f from being extended as negative numbers.
    static int rowCount(const QByteArray& page) { return quint8(page[12]) | quint8(page[13]) << 8; }

private:
    static int rowStart(const QByteArray& page, int row) {
        const int at = dataHeaderSize + 2 * row;
        return (quint8(page[at]) | quint8(page[at + 1]) << 8) & rowOffsetMask;
    }

    static void startDataPage(QByteArray& page, quint32 owner) {
        page[0] = 0x01;
        page[1] = 0x01;
        put32(page, 4, owner);
        put16(page, 2, pageSize - dataHeaderSize);
    }

    quint32 storeOnLongValuePage(const QByteArray& row) {
        const int page = newDataPage(0);
        // Replaces the owner's page number, which takes the same four bytes on a table's data
        // page.
        m_pages[page].replace(4, 4, QByteArrayLiteral("LVAL"));
        // Always fits: both callers pass at most 4080 bytes, pointer included. The row is number
        // 0, so the address returned is the page number shifted by eight.
        addRow(page, row);
        return quint32(page) << 8;
    }

    QList<QByteArray> m_pages;
};

// Where each column of a table sits in a row.
struct RowLayout {
    QList<int> fixedOffset; // per column; -1 for variable columns
    QList<int> varIndex;    // per column; -1 for fixed columns
    int fixedBytes = 0;
    int varCount = 0;

    // Fixed columns get byte offsets behind the column count, variable ones a running index. Text,
    // DateTime, DateTime, Double, Text gives the offsets -1, 0, 8, 16, -1 and the indexes 0, -1,
    // -1, -1, 1, with 24 fixed bytes and two variable columns.
    explicit RowLayout(const QList<MdbWriter::Column>& columns) {
        for (const MdbWriter::Column& column : columns) {
            const bool fixed = isFixed(column.type);
            fixedOffset << (fixed ? fixedBytes : -1);
            varIndex << (fixed ? -1 : varCount);
            if (fixed)
                fixedBytes += fixedSize(column.type);
            else
                ++varCount;
        }
    }
};

QByteArray memoValue(const QString& text, FileBuilder& file) {
    const QByteArray data = ucs2(text);
    // Twelve bytes: the length with flags in its top bits, the address of the first stored row,
    // and four zeros.
    QByteArray field = le32(quint32(data.size())) + le32(0) + le32(0);
    if (data.size() <= inlineMemoLimit) {
        put32(field, 0, quint32(data.size()) | 0x80000000u);
        return field + data;
    }
    const bool chained = data.size() > longValueChunk;
    // Three cases: up to 64 bytes the text follows the field, up to 4076 it is a single row
    // elsewhere, flagged 0x40000000, and beyond that a chain without a flag. Storing adds pages to
    // the file before the row that refers to them is placed.
    put32(field, 0, quint32(data.size()) | (chained ? 0u : 0x40000000u));
    put32(field, 4, file.storeLongValue(data, chained));
    return field;
}

// Row: column count, fixed values, variable values, their offsets backwards, their count, null mask.
QByteArray encodeRow(const QList<MdbWriter::Column>& columns, const RowLayout& layout, const QVariantList& values,
                     FileBuilder& file) {
    const int count = int(columns.size());
    QByteArray row = le16(quint32(count)) + QByteArray(layout.fixedBytes, '\0');
    QByteArray nullMask((count + 7) / 8, '\0');
    // One more than the variable columns: the last element holds the end of the variable data,
    // from which the length of the last value follows.
    QList<int> varStarts(layout.varCount + 1, 0);
    for (int i = 0; i < count; ++i) {
        // value(i) yields a null beyond the end of the list, so a short row is filled up with
        // nulls.
        const QVariant value = values.value(i);
        if (!value.isNull())
            nullMask[i / 8] = char(nullMask[i / 8] | (1 << (i % 8)));
        if (layout.fixedOffset[i] >= 0)
            row.replace(2 + layout.fixedOffset[i], fixedSize(columns[i].type), fixedValue(columns[i].type, value));
    }
    for (int i = 0; i < count; ++i) {
        if (layout.varIndex[i] < 0)
            continue;
        // Set for nulls too: such a column starts where the next one does and so has length zero.
        varStarts[layout.varIndex[i]] = int(row.size());
        const QVariant value = values.value(i);
        if (value.isNull())
            continue;
        row += columns[i].type == MdbWriter::Type::Memo ? memoValue(value.toString(), file)
                                                        : compressedText(value.toString());
    }
    varStarts[layout.varCount] = int(row.size());
    // A row with the single Text "ab" is 01 00, FF FE 61 62, then the end 06 00, the start 02 00,
    // the count 01 00 and the mask 01. Without variable columns the offsets and the count are left
    // out.
    if (layout.varCount > 0) {
        for (int i = layout.varCount; i >= 0; --i)
            row += le16(quint32(varStarts[i]));
        row += le16(quint32(layout.varCount));
    }
    return row + nullMask;
}

QByteArray columnEntry(const MdbWriter::Column& column, int number, const RowLayout& layout) {
    QByteArray entry(25, '\0');
    const bool fixed = isFixed(column.type);
    entry[0] = char(typeCode(column.type));
    put16(entry, 5, quint32(number));
    put16(entry, 7, quint32(fixed ? 0 : layout.varIndex[number]));
    put16(entry, 9, quint32(number));
    if (column.type == MdbWriter::Type::Text || column.type == MdbWriter::Type::Memo)
        put16(entry, 11, 0x409); // general sort order
    entry[15] = char(fixed ? 0x03 : 0x02);
    put16(entry, 21, quint32(fixed ? layout.fixedOffset[number] : 0));
    // 510 bytes are 255 characters of UCS-2.
    put16(entry, 23, quint32(column.type == MdbWriter::Type::Text ? 510 : fixedSize(column.type)));
    return entry;
}

QByteArray tableDefinition(const QList<MdbWriter::Column>& columns, bool system, int rows, int tableIndex) {
    const RowLayout layout(columns);
    QByteArray page(63, '\0');
    page[0] = 0x02;
    page[1] = 0x01;
    put32(page, 16, quint32(rows));
    page[40] = char(system ? 0x53 : 0x4e);
    put16(page, 41, quint32(columns.size()));
    put16(page, 43, quint32(layout.varCount));
    put16(page, 45, quint32(columns.size()));
    // The table's two usage maps, as rows of the map page: table 3 points to rows 6 and 7, that is
    // 0x0106 and 0x0107. write() must add exactly two maps per table, in table order.
    put32(page, 55, quint32(mapPage) << 8 | quint32(2 * tableIndex));
    put32(page, 59, quint32(mapPage) << 8 | quint32(2 * tableIndex + 1));
    for (int i = 0; i < columns.size(); ++i)
        page += columnEntry(columns[i], i, layout);
    // Names come after all column entries, in the same order, each with its length in bytes before
    // it.
    for (const MdbWriter::Column& column : columns)
        page += le16(quint32(column.name.size() * 2)) + ucs2(column.name);
    page += le16(0xffff);
    // Both sizes depend on the finished definition, so they are filled in after the last append.
    put32(page, 8, quint32(page.size() - 8));
    put16(page, 2, quint32(pageSize - page.size()));
    // Pads but never cuts: the columns and their names must fit in one page together.
    return page.leftJustified(pageSize, '\0');
}

// Type 0 usage map: a start page and one bit per page from there.
QByteArray usageMap(const QList<int>& pages) {
    int last = 0;
    for (int page : pages)
        last = std::max(last, page);
    // Type, start page 0, then the bits. Pages 5 and 9 give the two bytes 20 02; an empty list
    // still gets one zero byte.
    QByteArray map = QByteArray(1, '\0') + le32(0) + QByteArray(pages.isEmpty() ? 1 : last / 8 + 1, '\0');
    for (int page : pages)
        map[5 + page / 8] = char(map[5 + page / 8] | (1 << (page % 8)));
    return map;
}

QByteArray headerPage(const QString& password, bool encoded) {
    QByteArray page(pageSize, '\0');
    page.replace(0, 4, QByteArray::fromHex("00010000"));
    page.replace(4, 16, QByteArray("Standard Jet DB\0", 16));
    put32(page, 0x14, 1); // Jet 4
    put16(page, 0x3c, 1252);
    put32(page, 0x3e, encoded ? databaseKey : 0);
    const qint32 dayMask = qint32(creationDate);
    // Takes at most 20 characters and fills up with zeros, so without a password the field holds
    // the bare mask.
    const QByteArray secret = ucs2(password.left(20)).leftJustified(40, '\0');
    // 45000 is 0xAFC8, so the mask repeats as C8 AF 00 00; it can be rebuilt from the date stored
    // at 0x72.
    for (int i = 0; i < 40; ++i)
        page[0x42 + i] = char(secret[i] ^ char(dayMask >> (8 * (i % 4))));
    put32(page, 0x6e, 0x409);
    putDouble(page, 0x72, creationDate);
    // Must follow all writes from 0x18 to 0x97. It is applied whether or not the other pages are
    // encoded.
    rc4(headerKey, page.data() + 0x18, 128);
    return page;
}

} // namespace

void MdbWriter::addTable(const QString& name, const QList<Column>& columns, const QList<QVariantList>& rows) {
    m_tables.append(Table{name, columns, rows, false, {}, {}});
}

void MdbWriter::addLogTables(const QList<QVariantList>& uses, const QList<QVariantList>& vehicles) {
    addTable(QStringLiteral("kfz_Nutzung"),
             {{QStringLiteral("Mitarbeiter"), Type::Text},
              {QStringLiteral("Nutzung_Beginn"), Type::DateTime},
              {QStringLiteral("Nutzung_Ende"), Type::DateTime},
              {QStringLiteral("km"), Type::Double},
              {QStringLiteral("kfz"), Type::Text}},
             uses);
    addTable(QStringLiteral("Firmenfahrzeuge"), {{QStringLiteral("Kennzeichen"), Type::Text}}, vehicles);
}

// The pointer goes into m_tables and may dangle after the next addTable(), so callers use it at
// once. An unknown name ends the program, so a table must be added before its rows are changed.
MdbWriter::Table* MdbWriter::find(const QString& name) {
    for (Table& table : m_tables) {
        if (table.name == name)
            return &table;
    }
    qFatal("no table %s", qPrintable(name));
}

void MdbWriter::moveRow(const QString& table, int row) {
    find(table)->moved << row;
}

// The first `rows` rows are written with just the first `columns` columns, and their own column
// count says so, as if the others had been added to the table later.
void MdbWriter::addColumnsAfterRows(const QString& table, int rows, int columns) {
    find(table)->olderRows = rows;
    find(table)->olderColumns = columns;
}

void MdbWriter::addDeletedRow(const QString& table, const QVariantList& values) {
    find(table)->deleted << values;
}

bool MdbWriter::write(const QString& path) const {
    const QList<Column> catalogColumns{{QStringLiteral("Id"), Type::Long},    {QStringLiteral("ParentId"), Type::Long},
                                       {QStringLiteral("Name"), Type::Text},  {QStringLiteral("Type"), Type::Integer},
                                       {QStringLiteral("Flags"), Type::Long}, {QStringLiteral("LvProp"), Type::Ole}};
    QList<Table> tables{Table{QStringLiteral("MSysObjects"), catalogColumns, {}, true, {}, {}}};
    // 0x80000002 is too big for an int, hence the qint64; its low 32 bits are what is stored.
    tables[0].rows << QVariantList{catalogPage, 0, QStringLiteral("MSysObjects"), 1, qint64(0x80000002), QVariant()};
    for (int i = 0; i < m_tables.size(); ++i) {
        tables << m_tables[i];
        // The Id is the page of the table's definition and must agree with `owner` below, where
        // the catalogue is table 0.
        tables[0].rows << QVariantList{catalogPage + 1 + i, 0, m_tables[i].name, 1, 0, QVariant()};
    }

    FileBuilder file(int(tables.size()));
    for (int t = 0; t < tables.size(); ++t) {
        const quint32 owner = quint32(catalogPage + t);
        const RowLayout layout(tables[t].columns);
        QList<int> dataPages;
        // Tries the table's last page, then a new one. It fails just for a row that is too long
        // even for an empty page.
        const auto place = [&](const QByteArray& row, quint32 flags) {
            if (dataPages.isEmpty() || !file.addRow(dataPages.last(), row, flags)) {
                dataPages << file.newDataPage(owner);
                return file.addRow(dataPages.last(), row, flags);
            }
            return true;
        };
        struct Moved {
            int page;
            int slot;
            QByteArray row;
        };
        QList<Moved> movedRows; // where the pointer is, and the row
        const QList<Column> olderColumns = tables[t].columns.mid(0, tables[t].olderColumns);
        const RowLayout olderLayout(olderColumns);
        for (int r = 0; r < tables[t].rows.size(); ++r) {
            const bool older = r < tables[t].olderRows;
            const QByteArray row =
                older ? encodeRow(olderColumns, olderLayout, tables[t].rows[r].mid(0, olderColumns.size()), file)
                      : encodeRow(tables[t].columns, layout, tables[t].rows[r], file);
            const bool moved = tables[t].moved.contains(r);
            // A moved row leaves zeros of its own length, at least the four bytes its pointer will
            // need.
            if (!place(moved ? QByteArray(std::max<qsizetype>(row.size(), 4), '\0') : row, 0))
                return false;
            // The placeholder was added last, so its slot is the page's row count less one.
            if (moved)
                movedRows.append({dataPages.last(), FileBuilder::rowCount(file.pages()[dataPages.last()]) - 1, row});
        }
        // Deleted rows take up space on the pages but are not in the row count given to
        // tableDefinition().
        for (const QVariantList& values : tables[t].deleted) {
            if (!place(encodeRow(tables[t].columns, layout, values, file), deletedRow))
                return false;
        }
        // Waits until the other rows are placed, as these pages become the last ones and place()
        // would go on filling them. The row is flagged deleted where it now lies, so it counts
        // once, through its pointer. It fits, since a placeholder no shorter did.
        for (const Moved& moved : movedRows) {
            dataPages << file.newDataPage(owner);
            file.addRow(dataPages.last(), moved.row, deletedRow);
            file.pointRowTo(moved.page, moved.slot, dataPages.last(), 0);
        }
        file.pages()[owner] = tableDefinition(tables[t].columns, tables[t].system, int(tables[t].rows.size()), t);
        // The first map lists the table's data pages, long-value pages not among them; the second
        // stays empty.
        if (!file.addRow(mapPage, usageMap(dataPages)) || !file.addRow(mapPage, usageMap({})))
            return false;
    }

    QList<QByteArray>& pages = file.pages();
    pages[0] = headerPage(m_password, m_encoded);
    if (m_encoded) {
        // Starts at page 1: the header has its own key, and a reader needs it to learn this one.
        for (int p = 1; p < pages.size(); ++p)
            rc4(databaseKey ^ quint32(p), pages[p].data(), pageSize);
    }
    // The file is opened once all pages are complete, so a row that does not fit leaves an
    // existing file untouched.
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QByteArray& page : pages)
        out.write(page);
    return out.flush();
}
