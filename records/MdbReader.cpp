/*
 * Reads the tables of an Access .mdb file row by row and turns their values into QVariants: texts,
 * dates as text, and numbers as double. The constructor examines the header page itself, then lets
 * libmdb open the file and read the catalog; a failure is kept and returned again by openTable.
 * After a successful openTable, each call of next fetches one row into the page buffer of the
 * libmdb handle, and OpenTable::value decodes the wanted columns from there. That buffer is
 * shared, so a value has to be taken before the next row is fetched.
 */
#include "records/MdbReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// libmdb includes glib inside its extern "C" block, which C++ cannot take; glib goes first.
#include <glib.h>
#include <mdbtools.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace records {

namespace {

using Kind = MdbError::Kind;

constexpr int jet3PageSize = 2048;
constexpr int jet4PageSize = 4096;
constexpr int rowOffsetMask = 0x1fff;

QString quoted(const QString& text) {
    return QStringLiteral("„%1“").arg(text);
}

QString quotedList(const QStringList& texts) {
    QStringList result;
    for (const QString& text : texts)
        result << quoted(text);
    return result.join(QStringLiteral(", "));
}

// Works in place and is its own inverse, so the same call encodes and decodes. The four key bytes
// are used in turn, lowest first.
void rc4(quint32 key, unsigned char* data, int size) {
    std::array<unsigned char, 256> state;
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + state[i] + ((key >> (8 * (i % 4))) & 0xff)) & 0xff;
        std::swap(state[i], state[j]);
    }
    for (int n = 0, i = 0, j = 0; n < size; ++n) {
        i = (i + 1) & 0xff;
        j = (j + state[i]) & 0xff;
        std::swap(state[i], state[j]);
        data[n] ^= state[(state[i] + state[j]) & 0xff];
    }
}

// Puts the number together from single bytes, so neither the alignment of the address nor the byte
// order of the machine matters.
quint32 le32(const unsigned char* bytes) {
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

double le64Double(const unsigned char* bytes) {
    double value;
    // Copied, because a value may start at any address in the page, where reading through a double
    // pointer is not allowed.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// What the header page tells before libmdb is asked: libmdb reads password-protected files without a
// word and prints its own complaints about files that are not Access files at all.
struct Header {
    int version = 0;
    bool password = false;
    // Does not refuse the file by itself; it decides which message check gives when the catalog
    // cannot be read.
    bool encoded = false;
};

// Expects the page already decoded by rc4, and a version that is either Jet 3 or Jet 4.
bool hasPassword(const unsigned char* page, int version) {
    if (version == MDB_VER_JET3)
        return std::any_of(page + 0x42, page + 0x42 + 20, [](unsigned char c) { return c != 0; });
    // Jet 4 masks the password with the whole days of the creation date.
    const double created = le64Double(page + 0x72);
    // The range is tested first because converting a double that does not fit into a qint32 is
    // undefined.
    const qint32 days = std::isfinite(created) && std::fabs(created) < 2e9 ? qint32(created) : 0;
    for (int i = 0; i < 40; ++i) {
        // The four bytes of the day count repeat as the mask, lowest first: 36156 days, hex 8D3C,
        // give 3C 8D 00 00. A byte that differs from its mask belongs to a password.
        if ((page[0x42 + i] ^ static_cast<unsigned char>(days >> (8 * (i % 4)))) != 0)
            return true;
    }
    return false;
}

std::variant<Header, MdbError> readHeader(const QString& path, const QString& shown) {
    const QFileInfo info(path);
    if (!info.exists())
        return MdbError{Kind::Unreadable, QStringLiteral("Die Datei %1 gibt es nicht.").arg(quoted(shown))};
    if (info.isDir())
        return MdbError{Kind::Unreadable, QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(quoted(shown))};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return MdbError{
            Kind::Unreadable,
            QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2").arg(quoted(shown), file.errorString())};
    // One Jet 3 page is enough for both formats, as all fields read below lie within its first 152
    // bytes.
    QByteArray bytes = file.read(jet3PageSize);
    // 0x18 + 128 is the end of the longest range decoded below, so a shorter file is turned away
    // before any offset is used. The signatures contain zero bytes and therefore need their length
    // of 20 spelled out.
    if (bytes.size() < 0x18 + 128 || !(bytes.startsWith(QByteArray("\0\1\0\0Standard Jet DB\0", 20)) ||
                                       bytes.startsWith(QByteArray("\0\1\0\0Standard ACE DB\0", 20))))
        return MdbError{Kind::NotAccess,
                        QStringLiteral("Die Datei %1 ist keine Access-Datenbank (.mdb).").arg(quoted(shown))};

    auto* page = reinterpret_cast<unsigned char*>(bytes.data());
    Header header;
    // Read before the decoding, because these four bytes end just where the encoded range begins.
    header.version = int(le32(page + 0x14));
    if (header.version >= MDB_VER_ACCDB_2007 && header.version <= MDB_VER_ACCDB_2019)
        return MdbError{Kind::Unsupported,
                        QStringLiteral("Die Datei %1 hat das Format von Access 2007 oder neuer (.accdb). Bitte "
                                       "speichern Sie sie in Access im Format Access 2000 (.mdb) und importieren "
                                       "Sie diese Datei.")
                            .arg(quoted(shown))};
    if (header.version != MDB_VER_JET3 && header.version != MDB_VER_JET4)
        return MdbError{Kind::Unsupported,
                        QStringLiteral("Die Datei %1 hat ein unbekanntes Access-Format (Version %2).")
                            .arg(quoted(shown))
                            .arg(header.version)};
    const int pageSize = header.version == MDB_VER_JET3 ? jet3PageSize : jet4PageSize;
    // The least size is 6144 bytes for Jet 3 and 12288 for Jet 4.
    if (info.size() < 3 * pageSize)
        return MdbError{Kind::Unreadable,
                        QStringLiteral("Die Datei %1 ist unvollständig oder beschädigt.").arg(quoted(shown))};

    // Must come before the next two steps, whose fields lie inside this range. Only the copy in
    // memory changes, not the file.
    rc4(0x6b39dac7, page + 0x18, header.version == MDB_VER_JET3 ? 126 : 128);
    header.password = hasPassword(page, header.version);
    header.encoded = le32(page + 0x3e) != 0;
    if (header.password)
        return MdbError{Kind::Password,
                        QStringLiteral("Die Datei %1 ist mit einem Datenbankkennwort geschützt. Bitte öffnen Sie sie "
                                       "in Access exklusiv, entfernen Sie das Datenbankkennwort und importieren Sie "
                                       "die Datei danach.")
                            .arg(quoted(shown))};
    return header;
}

// Each stored type accepted as a number needs its own case in OpenTable::value; without one it
// would be read there as MDB_NUMERIC.
bool fits(ColumnType wanted, int stored) {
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

// The names are for messages to the user; a type not listed is called binary.
QString typeName(int stored) {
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
    default:
        return QStringLiteral("Binär");
    }
}

QString expectedName(ColumnType wanted) {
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

// The shortest decimal that reads back as the same single, so 12.3 stays 12.3 and not 12.300000190734863.
double singleAsDouble(float value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    // The plain conversion stands as the result in case the digits cannot be read back.
    double result = value;
    std::from_chars(text, written.ptr, result);
    return result;
}

struct CivilDate {
    qint64 year;
    int month;
    int day;
};

// Day 0 of an Access date is 1899-12-30, so day 25569 becomes 0, which is 1970-01-01.
constexpr qint64 daysFrom1970To1899 = -25569;

// The proleptic Gregorian date of a day counted from 1970-01-01 (H. Hinnant's civil_from_days).
CivilDate civilDate(qint64 days) {
    // Moves the start to 0000-03-01. With years that begin in March, the leap day is the last day
    // of a year and shifts no month.
    days += 719468;
    // Division cuts toward zero, so negative days are first lowered to round down: -1 gives era
    // -1, not 0.
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February belong to the March year before, hence the added 1. For 1970-01-01 the
    // steps give era 4, year 369 of the era, day 306 and month index 10: day 1, month 1, year 369
    // + 1600 + 1.
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Fills the field from the right with leading zeros, so 7 in width 2 becomes 07. The value must
// not be negative, and digits beyond the width are lost.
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
        // Two bytes make one character; an odd last byte is left out.
        text.resize(size / 2);
        std::memcpy(text.data(), bytes, size_t(text.size()) * 2);
        return text;
    }
    text.reserve(size);
    // The first run after the mark has one byte per character. FF FE 41 00 AC 20 reads as A, then
    // a switch, then the character 20AC: "A€".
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
            // A lone byte at the end of a two-byte run is no character and is dropped.
            break;
        }
    }
    return text;
}

} // namespace

std::optional<QString> jetDateText(double days) {
    // The limit keeps the conversion to whole numbers within range and still lies beyond the last
    // day of the year 9999, so it cuts off no date accepted below.
    if (!std::isfinite(days) || std::fabs(days) > 3e6)
        return std::nullopt;
    double whole = 0;
    // The fraction counts forward from midnight on negative days too: -1.25 is 06:00 on
    // 1899-12-29, not 18:00 on the day before.
    const double fraction = std::fabs(std::modf(days, &whole));
    qint64 day = qint64(whole);
    qint64 seconds = std::llround(fraction * 86400.0);
    // Rounding can reach a full day: a fraction of 0.999999 gives 86400 seconds, which becomes
    // 00:00:00 of the next day.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    const CivilDate date = civilDate(day + daysFrom1970To1899);
    // The year field has four digits, so a later year would lose its first one.
    if (date.year < 100 || date.year > 9999)
        return std::nullopt;
    // Written by hand: a log of 100,000 records is read faster this way than with QString::arg.
    char text[] = "0000-00-00 00:00:00";
    putDigits(text, 4, date.year);
    putDigits(text + 5, 2, date.month);
    putDigits(text + 8, 2, date.day);
    // 45296 seconds are split into 12:34:56.
    putDigits(text + 11, 2, int(seconds / 3600));
    putDigits(text + 14, 2, int(seconds / 60 % 60));
    putDigits(text + 17, 2, int(seconds % 60));
    return QString::fromLatin1(text, sizeof text - 1);
}

// Owns the libmdb handle. The table entries belong to the handle's catalog and are gone once it is
// closed.
struct MdbReader::File {
    MdbHandle* mdb = nullptr;
    int version = 0;
    bool encoded = false;
    QList<MdbCatalogEntry*> tables;

    ~File() {
        if (mdb)
            mdb_close(mdb);
    }
};

// Owns the table definition; the column pointers lead into it and end with it. wanted and columns
// run in parallel: the same index means the same column in both.
struct MdbReader::OpenTable {
    MdbTableDef* table = nullptr;
    QString name;
    QList<Column> wanted;
    QList<MdbColumn*> columns;
    // The count as the file states it, taken before openTable raises the one libmdb works with.
    qint64 recordedRows = 0;
    qint64 rowNumber = 0;

    ~OpenTable() {
        if (table)
            mdb_free_tabledef(table);
    }

    std::optional<MdbError> pickColumns();
    std::variant<QVariant, MdbError> value(int index) const;
    bool storedNull(const MdbColumn* column) const;
    QString text(MdbColumn* column) const;
    MdbError badValue(int index, const QString& what, const QString& stored) const;
};

MdbReader::MdbReader(const QString& path)
    : m_displayName(QDir::toNativeSeparators(path)) {
    // Runs after the display name is set, since its messages use that name.
    m_error = check(path);
}

// Defined here because the owning pointers need File and OpenTable as complete types.
MdbReader::~MdbReader() = default;

std::optional<MdbError> MdbReader::check(const QString& path) {
    auto header = readHeader(path, m_displayName);
    if (auto* error = std::get_if<MdbError>(&header))
        return *error;
    m_file = std::make_unique<File>();
    m_file->version = std::get<Header>(header).version;
    m_file->encoded = std::get<Header>(header).encoded;
    m_file->mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    if (!m_file->mdb)
        return MdbError{Kind::Unreadable,
                        QStringLiteral("Die Datei %1 kann nicht geöffnet werden.").arg(quoted(m_displayName))};
    // The catalog is read once: reading it again frees the entries an open table still points to.
    if (!mdb_read_catalog(m_file->mdb, MDB_TABLE)) {
        // Whether the file is encoded matters only now: the failed catalog is then put down to
        // encryption instead of damage.
        if (m_file->encoded)
            return MdbError{Kind::Encrypted, QStringLiteral("Die Datei %1 ist verschlüsselt und kann nicht gelesen "
                                                            "werden. Bitte entschlüsseln Sie sie in Access.")
                                                 .arg(quoted(m_displayName))};
        return MdbError{Kind::Unreadable,
                        QStringLiteral("Die Datei %1 ist beschädigt: ihr Inhaltsverzeichnis kann nicht gelesen werden.")
                            .arg(quoted(m_displayName))};
    }
    for (guint i = 0; i < m_file->mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(m_file->mdb->catalog, i));
        // System tables are left out, so they can neither be opened nor appear in the list of a
        // message.
        if (mdb_is_user_table(entry))
            m_file->tables << entry;
    }
    return std::nullopt;
}

QString MdbReader::formatName() const {
    if (!m_file)
        return {};
    return m_file->version == MDB_VER_JET3 ? QStringLiteral("Jet 3 (Access 97)")
                                           : QStringLiteral("Jet 4 (Access 2000–2003)");
}

QStringList MdbReader::tableNames() const {
    QStringList names;
    if (m_file && !m_error) {
        for (const MdbCatalogEntry* entry : m_file->tables)
            names << QString::fromUtf8(entry->object_name);
    }
    return names;
}

// Can be called again for the same table and then starts at its first row. The old table is closed
// first, so after a failure next delivers nothing and rowCount is 0.
std::optional<MdbError> MdbReader::openTable(const QString& name, const QList<Column>& columns) {
    m_table.reset();
    if (m_error)
        return m_error;
    MdbCatalogEntry* entry = nullptr;
    for (MdbCatalogEntry* candidate : m_file->tables) {
        if (QString::fromUtf8(candidate->object_name).compare(name, Qt::CaseInsensitive) == 0)
            entry = candidate;
    }
    if (m_file->tables.isEmpty())
        return MdbError{Kind::NoTables,
                        QStringLiteral("Die Datei %1 enthält keine Tabellen.").arg(quoted(m_displayName))};
    if (!entry)
        return MdbError{Kind::MissingTable,
                        QStringLiteral("Die Datei %1 enthält keine Tabelle %2.\nVorhandene Tabellen: %3.")
                            .arg(quoted(m_displayName), quoted(name), quotedList(tableNames()))};

    // Built aside and handed to m_table only when every check has passed.
    auto open = std::make_unique<OpenTable>();
    open->name = QString::fromUtf8(entry->object_name);
    open->wanted = columns;
    open->table = mdb_read_table(entry);
    if (!open->table || !mdb_read_columns(open->table))
        return MdbError{Kind::Unreadable, QStringLiteral("Die Tabelle %1 der Datei %2 ist beschädigt.")
                                              .arg(quoted(open->name), quoted(m_displayName))};

    if (auto error = open->pickColumns())
        return error;

    open->recordedRows = open->table->num_rows;
    // A file Access did not close properly may record no rows; libmdb then reads none, so its pages
    // are read regardless.
    open->table->num_rows = std::max(open->table->num_rows, 1u);
    mdb_rewind_table(open->table);
    m_table = std::move(open);
    return std::nullopt;
}

// The columns end up in the order asked for, whatever their order in the file. Names that are not
// found are gathered for one message, while a wrong type is reported at once.
std::optional<MdbError> MdbReader::OpenTable::pickColumns() {
    QStringList missing;
    for (const Column& column : wanted) {
        MdbColumn* found = nullptr;
        for (guint i = 0; i < table->num_cols; ++i) {
            auto* candidate = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
            if (QString::fromUtf8(candidate->name).compare(column.name, Qt::CaseInsensitive) == 0)
                found = candidate;
        }
        if (!found)
            missing << column.name;
        else if (!fits(column.type, found->col_type))
            return MdbError{
                Kind::ColumnType,
                QStringLiteral("Die Spalte %1 der Tabelle %2 hat den Typ %3; erwartet wird %4.")
                    .arg(quoted(column.name), quoted(name), typeName(found->col_type), expectedName(column.type))};
        // A column not found leaves a null pointer here, but the error returned below keeps such a
        // table from being used.
        columns << found;
    }
    if (missing.size() == 1)
        return MdbError{
            Kind::MissingColumn,
            QStringLiteral("Der Tabelle %1 fehlt die Spalte %2.").arg(quoted(name), quoted(missing.first()))};
    if (!missing.isEmpty())
        return MdbError{Kind::MissingColumn,
                        QStringLiteral("Der Tabelle %1 fehlen die Spalten %2.").arg(quoted(name), quotedList(missing))};
    return std::nullopt;
}

qint64 MdbReader::rowCount() const {
    return m_table ? m_table->recordedRows : 0;
}

// False means the end of the table, or that none is open. After a bad value the row is already
// used up, so the next call goes on with the following one; the values are then only partly
// filled.
std::variant<bool, MdbError> MdbReader::next(QVariantList& values) {
    if (!m_table || !mdb_fetch_row(m_table->table))
        return false;
    ++m_table->rowNumber;
    values.resize(m_table->columns.size());
    for (int i = 0; i < m_table->columns.size(); ++i) {
        auto value = m_table->value(i);
        if (auto* error = std::get_if<MdbError>(&value))
            return *error;
        values[i] = std::get<QVariant>(std::move(value));
    }
    return true;
}

// libmdb reports NULL and the empty text alike, with no length; the row's null mask tells them apart.
bool MdbReader::OpenTable::storedNull(const MdbColumn* column) const {
    MdbHandle* mdb = table->entry->mdb;
    int start = 0;
    size_t length = 0;
    // cur_row already points past the row just fetched, hence the 1 taken off. A row that cannot
    // be found counts as NULL.
    if (table->cur_row == 0 || mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0 || length == 0)
        return true;
    start &= rowOffsetMask;
    const int end = start + int(length) - 1;
    // The row starts with its number of columns, one byte in Jet 3 and two in Jet 4, and ends with
    // the null mask of one bit per column.
    const int columnsInRow = IS_JET3(mdb) ? mdb->pg_buf[start] : mdb->pg_buf[start] | mdb->pg_buf[start + 1] << 8;
    const int maskSize = (columnsInRow + 7) / 8;
    // A row can hold fewer columns than the table has now; a column beyond its mask has no value
    // there. A mask that would start before the row is not read at all.
    if (column->col_num / 8 >= maskSize || end - maskSize + 1 < start)
        return true;
    const unsigned char* mask = mdb->pg_buf + end - maskSize + 1;
    // A set bit means that a value is stored. With 10 columns the mask has two bytes, and column 9
    // is bit 1 of the second.
    return !(mask[column->col_num / 8] & (1 << (column->col_num % 8)));
}

QString MdbReader::OpenTable::text(MdbColumn* column) const {
    MdbHandle* mdb = table->entry->mdb;
    if (column->col_type == MDB_TEXT && !IS_JET3(mdb))
        return jet4Text(mdb->pg_buf + column->cur_value_start, column->cur_value_len);
    size_t storedBytes = size_t(column->cur_value_len);
    // For a memo the length in the row does not tell how long the text is; the low 30 bits of its
    // first four bytes do.
    if (column->col_type == MDB_MEMO && column->cur_value_len >= MDB_MEMO_OVERHEAD)
        storedBytes = le32(mdb->pg_buf + column->cur_value_start) & 0x3fffffffu;
    // libmdb cuts texts at its bind size; one stored byte gives at most three bytes of UTF-8.
    mdb_set_bind_size(mdb, 3 * storedBytes + 16);
    char* converted =
        mdb_col_to_string(mdb, mdb->pg_buf, column->cur_value_start, column->col_type, column->cur_value_len);
    const QString result = QString::fromUtf8(converted);
    g_free(converted);
    return result;
}

MdbError MdbReader::OpenTable::badValue(int index, const QString& what, const QString& stored) const {
    // The last three texts go in with one call of arg, so a column name or value that contains
    // something like %5 is not taken for a placeholder.
    return MdbError{Kind::Value,
                    QStringLiteral("Tabelle %1, Datensatz %2: In der Spalte %3 steht %4 (gespeichert: %5).")
                        .arg(quoted(name))
                        .arg(rowNumber)
                        .arg(quoted(wanted[index].name), what, stored)};
}

std::variant<QVariant, MdbError> MdbReader::OpenTable::value(int index) const {
    MdbColumn* column = columns[index];
    const unsigned char* bytes = table->entry->mdb->pg_buf + column->cur_value_start;
    const bool textual = column->col_type == MDB_TEXT || column->col_type == MDB_MEMO;
    // Without a length, a number or date is NULL; for a text the null mask decides between NULL
    // and the empty text.
    if (column->cur_value_len == 0)
        return textual && !storedNull(column) ? QVariant(QString(QLatin1String(""))) : QVariant();
    switch (column->col_type) {
    case MDB_TEXT:
    case MDB_MEMO:
        return QVariant(text(column));
    case MDB_DATETIME: {
        const double days = le64Double(bytes);
        if (auto date = jetDateText(days))
            return QVariant(*date);
        // 17 digits show the stored double without loss.
        return badValue(index, QStringLiteral("kein gültiges Datum"), QString::number(days, 'g', 17));
    }
    case MDB_BYTE:
        return QVariant(double(bytes[0]));
    case MDB_INT:
        // The cast brings back the sign: the bytes FE FF make 65534, which becomes -2.
        return QVariant(double(qint16(bytes[0] | bytes[1] << 8)));
    case MDB_LONGINT:
        return QVariant(double(qint32(le32(bytes))));
    case MDB_MONEY: {
        // An amount is stored as a whole number of ten-thousandths: 123456 is 12.3456.
        qint64 tenThousandths;
        std::memcpy(&tenThousandths, bytes, sizeof tenThousandths);
        return QVariant(double(tenThousandths) / 10000.0);
    }
    case MDB_FLOAT: {
        float single;
        std::memcpy(&single, bytes, sizeof single);
        if (!std::isfinite(single))
            return badValue(index, QStringLiteral("keine gültige Zahl"), QString::number(single));
        return QVariant(singleAsDouble(single));
    }
    case MDB_DOUBLE: {
        const double number = le64Double(bytes);
        if (!std::isfinite(number))
            return badValue(index, QStringLiteral("keine gültige Zahl"), QString::number(number));
        return QVariant(number);
    }
    // No other type gets here, because pickColumns accepts only columns that pass fits.
    default: { // MDB_NUMERIC: libmdb writes its digits itself, with a point whatever the locale
        char* digits =
            mdb_numeric_to_string(table->entry->mdb, column->cur_value_start, column->col_scale, column->col_prec);
        bool ok = false;
        const double number = QByteArray(digits).toDouble(&ok);
        const QString shown = QString::fromLatin1(digits);
        // Freed only after both the number and the text for the message have been taken from it.
        g_free(digits);
        if (!ok)
            return badValue(index, QStringLiteral("keine gültige Zahl"), shown);
        return QVariant(number);
    }
    }
}

} // namespace records
