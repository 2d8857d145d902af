/*
 * Reads an Access file's table list once, then hands out the rows of one chosen table at a time as
 * converted values. The constructor opens the file and fills the catalog; openTable() checks a
 * table's definition, picks the wanted columns and sets up a Scan, and next() pulls rows from that
 * Scan and decodes the picked fields. The catalog is itself a table, so it passes the same
 * definition check and the same Scan. All of them share libmdb's main page buffer, so loading
 * another page there ends the life of the fields cracked before.
 */
#include "mdbreader/MdbReader.h"

#include "mdbreader/MdbMemo.h"
#include "mdbreader/MdbValues.h"

#include <QDir>
#include <QLocale>

#include <cstring>
#include <vector>

namespace records {

namespace {

using Kind = MdbError::Kind;

// A row's stored offset carries flags above its low 13 bits: 0x4123 is a moved row whose bytes
// start at 0x123.
constexpr int rowOffsetMask = 0x1fff;
constexpr int deletedRow = 0x8000;
constexpr int movedRow = 0x4000; // the row holds only where Access moved it: row number and page
constexpr int movesFollowed = 8;
constexpr int ownerOffset = 4;

QString number(qint64 value) {
    return QLocale(QLocale::German, QLocale::Germany).toString(value);
}

QString quotedList(const QStringList& texts) {
    QStringList result;
    for (const QString& text : texts)
        result << mdbQuoted(text);
    return result.join(QStringLiteral(", "));
}

constexpr unsigned char definitionPage = 0x02;
constexpr unsigned char bitmapMap = 0;
constexpr unsigned char pagesMap = 1; // four-byte numbers of pages that each hold a bitmap
constexpr int bitmapMapHead = 5;

// How a usage map's words go on: "ihr Seitenverzeichnis …".
std::optional<QString> usageMapFault(const QByteArray& map, qint64 pages) {
    if (map.isEmpty())
        return QStringLiteral("ist leer");
    if (map[0] == char(bitmapMap))
        return map.size() >= bitmapMapHead ? std::nullopt : std::optional(QStringLiteral("ist zu kurz"));
    if (map[0] != char(pagesMap))
        return QStringLiteral("ist von unbekannter Art %1").arg(int(quint8(map[0])));
    // Starts after the type byte and ignores a tail shorter than four bytes: a map of 10 bytes is
    // read at 1 and 5 only. Page 0 passes.
    for (qsizetype at = 1; at + 4 <= map.size(); at += 4) {
        const quint32 page = quint32(mdb_get_int32(const_cast<char*>(map.constData()), int(at)));
        if (qint64(page) >= pages)
            return QStringLiteral("nennt Seite %1, die Datei hat nur %2 Seiten").arg(number(page), number(pages));
    }
    return std::nullopt;
}

// libmdb follows the pointers of a table definition to its usage maps without looking where they lead;
// they are checked here first.
std::optional<MdbError> checkDefinition(const MdbFile& file, unsigned long page, const QString& name) {
    MdbHandle* mdb = file.mdb;
    const auto damaged = [&](const QString& what) {
        return mdbDamaged(file.shownFile,
                          QStringLiteral("die Definition der Tabelle %1 %2").arg(mdbQuoted(name), what));
    };
    if (page == 0 || qint64(page) >= file.facts.pages)
        return damaged(QStringLiteral("soll auf Seite %1 stehen, die Datei hat nur %2 Seiten")
                           .arg(number(qint64(page)), number(file.facts.pages)));
    // Leaves the definition page in the main buffer, where the two map pointers are read next;
    // mdbPageRow() uses the other buffer and does not disturb it.
    if (mdb_read_pg(mdb, page) != file.facts.pageSize || mdb->pg_buf[0] != definitionPage)
        return damaged(QStringLiteral("fehlt auf Seite %1").arg(number(qint64(page))));
    const quint32 usage = quint32(mdb_get_int32(mdb->pg_buf, mdb->fmt->tab_usage_map_offset));
    const quint32 freeSpace = quint32(mdb_get_int32(mdb->pg_buf, mdb->fmt->tab_free_map_offset));
    // The free-space map only has to exist as a row; the usage map's content is checked too,
    // because Scan finds the table's pages through it.
    for (const quint32 pointer : {freeSpace, usage}) {
        auto row = mdbPageRow(mdb, file.facts.pages, pointer, false);
        if (auto* reason = std::get_if<QString>(&row))
            return damaged(QStringLiteral("verweist auf ein Seitenverzeichnis, das es so nicht gibt: ") + *reason);
        if (pointer != usage)
            continue;
        if (auto fault = usageMapFault(std::get<QByteArray>(row), file.facts.pages))
            return damaged(QStringLiteral("ist unbrauchbar: ihr Seitenverzeichnis ") + *fault);
    }
    return std::nullopt;
}

// The columns of a table as libmdb reads them, one for each field it cracks from a row.
bool readColumns(MdbTableDef* table) {
    // A column list shorter than num_cols would make columnAt() reach past its end, since the
    // loops here run up to num_cols.
    return mdb_read_columns(table) && table->columns->len == table->num_cols;
}

const MdbColumn* columnAt(const MdbTableDef* table, guint i) {
    return static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, i));
}

// How many columns a row of the table may hold, deleted ones included, as its definition records.
int maxColumns(MdbTableDef* table) {
    // Loads the definition page over whatever the main buffer held, so it must not be called while
    // a row's fields are in use. On a failed read the 0 makes columnNumbersFault() refuse the
    // first column it looks at.
    MdbHandle* mdb = table->entry->mdb;
    if (mdb_read_pg(mdb, table->entry->table_pg) != ssize_t(mdb->fmt->pg_size))
        return 0;
    return mdb_get_int16(mdb->pg_buf, mdb->fmt->tab_num_cols_offset - 4);
}

// Each column has a number of its own below the most a row holds: its place in a row's null mask.
std::optional<QString> columnNumbersFault(MdbTableDef* table) {
    const int most = maxColumns(table);
    for (guint i = 0; i < table->num_cols; ++i) {
        const MdbColumn* column = columnAt(table, i);
        // Numbers count from 0: with at most 5 columns in a row, 4 is the highest allowed.
        if (column->col_num >= most)
            return QStringLiteral("hat die Spalte %1 die Nummer %2, ihre Zeilen haben nur %3 Spalten")
                .arg(mdbQuoted(QString::fromUtf8(column->name)))
                .arg(column->col_num)
                .arg(most);
        for (guint j = i + 1; j < table->num_cols; ++j) {
            if (column->col_num == columnAt(table, j)->col_num)
                return QStringLiteral("haben die Spalten %1 und %2 dieselbe Nummer %3")
                    .arg(mdbQuoted(QString::fromUtf8(column->name)),
                         mdbQuoted(QString::fromUtf8(columnAt(table, j)->name)))
                    .arg(column->col_num);
        }
    }
    return std::nullopt;
}

} // namespace

// The live rows of one table, found page by page from its usage map; each row is cracked by libmdb
// into fields that point into the page buffer, which holds the row's page until the next call.
class MdbReader::Scan {
public:
    // The table must outlive the Scan, which keeps only a pointer to it. The field vector gets one
    // element for each column, because mdb_crack_row() fills it through a bare pointer.
    Scan(const MdbFile& file, MdbTableDef* table, const QString& name)
        : m_file(file)
        , m_table(table)
        , m_name(name)
        , m_fields(table->num_cols)
        , m_maxColumns(maxColumns(table)) {}

    // True with a row in fields(), false at the end of the table.
    std::variant<bool, MdbError> next();
    const std::vector<MdbField>& fields() const { return m_fields; }
    qint64 rowsFound() const { return m_rowsFound; }

    // Whether as many rows were found as the table's definition records.
    std::optional<MdbError> checkComplete() const {
        // Meaningful only once next() has returned false; before that the count is still growing.
        if (m_rowsFound == qint64(m_table->num_rows))
            return std::nullopt;
        return damaged(QStringLiteral("in der Tabelle %1 stehen %2 Datensätze, ihre Tabellendefinition nennt %3")
                           .arg(mdbQuoted(m_name), number(m_rowsFound), number(m_table->num_rows)));
    }

private:
    MdbHandle* mdb() const { return m_file.mdb; }
    MdbError damaged(const QString& what) const { return mdbDamaged(m_file.shownFile, what); }
    std::variant<bool, MdbError> nextPage();
    std::optional<MdbError> readPage(quint32 page);
    bool ownedDataPage() const;
    std::optional<MdbError> follow(int& start, size_t& length);
    void withoutNewerColumns(int columnsInRow);

    const MdbFile& m_file;
    MdbTableDef* m_table;
    QString m_name;
    std::vector<MdbField> m_fields;
    int m_maxColumns;
    // Zero before the first page; nextPage() passes it to libmdb as the place to search on from.
    quint32 m_page = 0; // the data page whose row offsets are being walked
    int m_slot = 0;
    // Zero at the start, so the first next() goes straight to nextPage().
    int m_slots = 0;
    bool m_awayFromPage = false; // a moved row was read from another page
    qint64 m_rowsFound = 0;
};

// Puts the page into the main buffer, replacing the one that fields() points into. The range check
// comes first, so that libmdb is not asked for a page the file does not have.
std::optional<MdbError> MdbReader::Scan::readPage(quint32 page) {
    if (page == 0 || qint64(page) >= m_file.facts.pages)
        return damaged(QStringLiteral("die Tabelle %1 verweist auf Seite %2, die Datei hat nur %3 Seiten")
                           .arg(mdbQuoted(m_name), number(page), number(m_file.facts.pages)));
    if (mdb_read_pg(mdb(), page) != m_file.facts.pageSize)
        return damaged(QStringLiteral("Seite %1 kann nicht gelesen werden").arg(number(page)));
    return std::nullopt;
}

bool MdbReader::Scan::ownedDataPage() const {
    // A data page names the definition page of its table at ownerOffset; without this comparison
    // another table's rows would be cracked with this table's columns.
    return mdb()->pg_buf[0] == MDB_PAGE_DATA &&
           quint32(mdb_get_int32(mdb()->pg_buf, ownerOffset)) == quint32(m_table->entry->table_pg);
}

// The usage map lists the table's pages in rising order; a page it lists that belongs to another table
// is passed over, as libmdb does: the row count shows whether anything was lost that way.
std::variant<bool, MdbError> MdbReader::Scan::nextPage() {
    while (true) {
        const gint32 next = mdb_map_find_next(mdb(), m_table->usage_map, m_table->map_sz, m_page);
        if (next < 0)
            return damaged(QStringLiteral("das Seitenverzeichnis der Tabelle %1 ist unlesbar").arg(mdbQuoted(m_name)));
        if (next == 0)
            return false;
        // Page numbers must strictly rise. Together with the upper limit in readPage() this
        // guarantees that the loop ends, even on a map that keeps naming the same pages.
        if (quint32(next) <= m_page)
            return damaged(
                QStringLiteral("das Seitenverzeichnis der Tabelle %1 läuft im Kreis").arg(mdbQuoted(m_name)));
        m_page = quint32(next);
        if (auto error = readPage(m_page))
            return *error;
        if (!ownedDataPage())
            continue;
        m_slot = 0;
        m_slots = mdb_get_int16(mdb()->pg_buf, mdb()->fmt->row_count_offset);
        return true;
    }
}

// A moved row leaves its row number and page behind; the row there is marked deleted, so that a walk
// over the pages does not see it twice.
std::optional<MdbError> MdbReader::Scan::follow(int& start, size_t& length) {
    for (int hop = 0; hop < movesFollowed; ++hop) {
        if (length < 4)
            return damaged(
                QStringLiteral("ein verschobener Datensatz der Tabelle %1 hat kein Ziel").arg(mdbQuoted(m_name)));
        // The target has to be taken from the buffer before readPage() replaces it. The mask is
        // needed because start still carries the moved flag.
        const quint32 target = quint32(mdb_get_int32(mdb()->pg_buf, start & rowOffsetMask));
        if (auto error = readPage(target >> 8))
            return error;
        if (!ownedDataPage())
            return damaged(QStringLiteral("ein verschobener Datensatz der Tabelle %1 verweist auf Seite %2, die nicht "
                                          "zu ihr gehört")
                               .arg(mdbQuoted(m_name), number(target >> 8)));
        // Overwrites start and length with those of the target row, ready for another hop or for
        // cracking. Its deleted flag is no reason to refuse it here, as a target is expected to
        // carry one.
        if (mdb_find_row(mdb(), int(target & 0xff), &start, &length) != 0 || length == 0)
            return damaged(QStringLiteral("ein verschobener Datensatz der Tabelle %1 fehlt auf Seite %2")
                               .arg(mdbQuoted(m_name), number(target >> 8)));
        // Only a row that is not itself moved ends the walk; after movesFollowed hops the row is
        // given up, which also stops rows pointing at each other.
        if (!(start & movedRow))
            return std::nullopt;
    }
    return damaged(QStringLiteral("ein Datensatz der Tabelle %1 ist zu oft verschoben").arg(mdbQuoted(m_name)));
}

// A column added after a row was written has no place in that row, not even in its null mask: it is NULL
// there, whatever libmdb read beyond the mask.
void MdbReader::Scan::withoutNewerColumns(int columnsInRow) {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        // Column numbers count from 0, so a row written with 5 columns holds numbers 0 to 4, and a
        // column numbered 5 or higher is set to NULL. The field's index will not do here, since
        // numbers can have gaps after deletions.
        if (columnAt(m_table, guint(i))->col_num >= columnsInRow) {
            m_fields[i].is_null = 1;
            m_fields[i].siz = 0;
            m_fields[i].start = 0;
        }
    }
}

std::variant<bool, MdbError> MdbReader::Scan::next() {
    // The previous row came from another page, and the next slot's offset has to be read from
    // m_page again. Reloading waits until now because the caller was still using that row's
    // fields.
    if (m_awayFromPage) {
        m_awayFromPage = false;
        if (auto error = readPage(m_page))
            return *error;
    }
    while (true) {
        if (m_slot >= m_slots) {
            auto more = nextPage();
            // Passes on both an error and the plain end of the table.
            if (!std::holds_alternative<bool>(more) || !std::get<bool>(more))
                return more;
            // Back to the slot test, since the new page may have no rows at all.
            continue;
        }
        // Advanced before any check, so that skipping a row cannot visit the same slot again.
        const int slot = m_slot++;
        int start = 0;
        size_t length = 0;
        if (mdb_find_row(mdb(), slot, &start, &length) != 0)
            return damaged(QStringLiteral("auf Seite %1 liegt Datensatz %2 außerhalb der Seite")
                               .arg(number(m_page), number(slot + 1)));
        // Also drops the targets of moved rows, which are read through the row that points to them
        // and so counted once.
        if ((start & deletedRow) || length == 0)
            continue;
        if (start & movedRow) {
            // Set before follow(), which replaces the page in the buffer as soon as it takes its
            // first hop.
            m_awayFromPage = true;
            if (auto error = follow(start, length))
                return *error;
        }
        // After follow() start can still have the deleted flag set; only the offset part is a
        // position in the page.
        const int columnsInRow = mdb_crack_row(m_table, start & rowOffsetMask, length, m_fields.data());
        // More columns than the definition allows means the row's own column count is damaged, and
        // the null mask and fields derived from it cannot be relied on.
        if (columnsInRow < 0 || columnsInRow > m_maxColumns)
            return damaged(QStringLiteral("ein Datensatz der Tabelle %1 auf Seite %2 kann nicht gelesen werden")
                               .arg(mdbQuoted(m_name), number(m_awayFromPage ? mdb()->cur_pg : m_page)));
        withoutNewerColumns(columnsInRow);
        // Counted before the row is handed out, so rowsFound() is the 1-based number of the
        // current record, as the error messages use it.
        ++m_rowsFound;
        return true;
    }
}

struct MdbReader::OpenTable {
    MdbTableDef* table = nullptr;
    QString shownFile;
    QString name;
    QList<Column> wanted;
    // Runs parallel to wanted and fieldIndex: the same index means the same column in all three.
    QList<MdbColumn*> columns;
    QList<int> fieldIndex; // where each picked column is among the cracked fields
    std::unique_ptr<Scan> scan;
    bool finished = false;

    ~OpenTable() {
        // The Scan points at the table definition, so it goes before the definition is freed.
        scan.reset();
        if (table)
            mdb_free_tabledef(table);
    }

    std::optional<MdbError> pickColumns();
    MdbError badValue(int index, const BadValue& bad) const;
};

// Failures do not leave the constructor but are kept in m_error, which openTable() returns. If the
// file could not be opened, m_file stays null; if only the catalog failed, m_file is set and
// formatName() still answers.
MdbReader::MdbReader(const QString& path)
    : m_displayName(QDir::toNativeSeparators(path)) {
    auto opened = MdbFile::open(path, m_displayName);
    if (auto* error = std::get_if<MdbError>(&opened)) {
        m_error = *error;
        return;
    }
    m_file = std::move(std::get<std::unique_ptr<MdbFile>>(opened));
    m_error = readCatalog();
}

MdbReader::~MdbReader() = default;

// The catalog is read here rather than by libmdb, whose own walk over it loses entries on a damaged
// page without a word and follows the properties of each entry into endless allocations. Entries are
// made as libmdb makes them, so that libmdb can read the tables they name.
std::optional<MdbError> MdbReader::readCatalog() {
    // Stands in for the entry of the catalog table, which no catalog can supply yet. The table
    // definition refers to it, so it has to live until mdb_free_tabledef().
    MdbCatalogEntry catalog{};
    catalog.mdb = m_file->mdb;
    catalog.object_type = MDB_TABLE;
    // In Jet files the definition of MSysObjects is on page 2.
    catalog.table_pg = 2;
    if (auto error = checkDefinition(*m_file, catalog.table_pg, QStringLiteral("MSysObjects")))
        return error;
    MdbTableDef* table = mdb_read_table(&catalog);
    const QStringList wanted{QStringLiteral("Id"), QStringLiteral("Name"), QStringLiteral("Type"),
                             QStringLiteral("Flags")};
    QList<MdbColumn*> columns;
    QList<int> positions; // where each is among the cracked fields
    if (table && readColumns(table)) {
        // The outer loop runs over the wanted names, so columns come out as Id, Name, Type, Flags
        // whatever their order in the file; values[0] to values[3] below depend on it.
        for (const QString& name : wanted) {
            for (guint i = 0; i < table->num_cols; ++i) {
                auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
                if (QString::fromUtf8(column->name) == name) {
                    columns << column;
                    positions << int(i);
                }
            }
        }
    }
    if (columns.size() != wanted.size()) {
        if (table)
            mdb_free_tabledef(table);
        // An encoded file is not refused up front: only when the catalog's columns cannot be found
        // is encoding given as the cause instead of damage.
        if (m_file->facts.encoded)
            return MdbError{Kind::Encrypted, QStringLiteral("Die Datei %1 ist verschlüsselt und kann nicht gelesen "
                                                            "werden. Bitte entschlüsseln Sie sie in Access.")
                                                 .arg(mdbQuoted(m_displayName))};
        return mdbDamaged(m_displayName, QStringLiteral("ihr Inhaltsverzeichnis kann nicht gelesen werden"));
    }
    std::optional<QString> fault = columnNumbersFault(table);
    if (fault)
        fault = QStringLiteral("in ihrem Inhaltsverzeichnis ") + *fault;
    for (const MdbColumn* column : columns) {
        // The first fault wins: once one is set, the short circuit keeps later columns from
        // replacing it.
        if (!fault && (fault = mdbColumnFault(*column)))
            fault = QStringLiteral("in ihrem Inhaltsverzeichnis: ") + *fault;
    }
    if (fault) {
        mdb_free_tabledef(table);
        return mdbDamaged(m_displayName, *fault);
    }
    MdbHandle* mdb = m_file->mdb;
    if (!mdb->catalog)
        mdb->catalog = g_ptr_array_new();
    // Failures inside the loop are noted here and break out instead of returning, so that the
    // table is freed in one place, after the Scan that uses it is gone.
    std::optional<MdbError> error;
    {
        Scan scan(*m_file, table, QStringLiteral("MSysObjects"));
        while (!error) {
            auto more = scan.next();
            if (auto* failed = std::get_if<MdbError>(&more)) {
                error = *failed;
                break;
            }
            if (!std::get<bool>(more))
                break;
            QVariantList values;
            for (int i = 0; i < columns.size(); ++i) {
                auto value = decodeMdbValue(mdb, *columns[i], scan.fields().at(size_t(positions[i])));
                // A value that cannot be decoded becomes an invalid QVariant, which counts as null
                // in the blank-entry test below.
                values << (std::holds_alternative<QVariant>(value) ? std::get<QVariant>(value) : QVariant());
            }
            // Access names and numbers every object it lists; a blank entry is a row the damage reached.
            if (values[0].isNull() || values[1].toString().isEmpty() || values[2].isNull()) {
                error = mdbDamaged(m_displayName, QStringLiteral("ihr Inhaltsverzeichnis hat leere Einträge"));
                break;
            }
            // Queries, forms and other objects were still counted by the Scan, so the comparison
            // with num_rows after the loop holds for all entries, not just tables.
            if (values[2].toInt() != MDB_TABLE)
                continue;
            auto* entry = static_cast<MdbCatalogEntry*>(g_malloc0(sizeof(MdbCatalogEntry)));
            entry->mdb = mdb;
            // Cut by bytes after the conversion to UTF-8, because the limit applies to the bytes
            // copied and not to characters.
            const QByteArray name = values[1].toString().toUtf8().left(MDB_MAX_OBJ_NAME);
            std::memcpy(entry->object_name, name.constData(), size_t(name.size()));
            entry->object_type = MDB_TABLE;
            // The low 24 bits of the Id are the page of the table's definition: 0x01000042 gives
            // page 0x42, which is 66. It is checked only when the table is opened.
            entry->table_pg = static_cast<unsigned long>(values[0].toLongLong() & 0x00ffffff);
            entry->flags = static_cast<guint32>(values[3].toLongLong());
            g_ptr_array_add(mdb->catalog, entry);
            ++mdb->num_catalog;
        }
        // Compared only after a clean end of the scan, so an earlier and more exact error is not
        // replaced.
        if (!error && scan.rowsFound() != qint64(table->num_rows))
            error = mdbDamaged(m_displayName, QStringLiteral("ihr Inhaltsverzeichnis nennt %1 Einträge, lesbar sind %2")
                                                  .arg(number(table->num_rows), number(scan.rowsFound())));
    }
    mdb_free_tabledef(table);
    if (error)
        return error;
    // Every Access file lists its own system tables; a catalog without them is no catalog.
    if (mdb->num_catalog == 0)
        return mdbDamaged(m_displayName,
                          QStringLiteral("ihr Inhaltsverzeichnis nennt nicht einmal die Systemtabellen"));
    for (guint i = 0; i < mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        // Tables are borrowed pointers into libmdb's catalog and remain valid only as long as its
        // entries do.
        if (mdb_is_user_table(entry))
            m_file->tables << entry;
    }
    return std::nullopt;
}

QString MdbReader::formatName() const {
    if (!m_file)
        return {};
    // Two names are enough, as the header check lets only Jet 3 and Jet 4 through.
    return m_file->facts.version == MDB_VER_JET3 ? QStringLiteral("Jet 3 (Access 97)")
                                                 : QStringLiteral("Jet 4 (Access 2000–2003)");
}

QStringList MdbReader::tableNames() const {
    QStringList names;
    // Empty when the catalog failed, even if some entries had been read by then.
    if (m_file && !m_error) {
        for (const MdbCatalogEntry* entry : m_file->tables)
            names << QString::fromUtf8(entry->object_name);
    }
    return names;
}

std::optional<MdbError> MdbReader::openTable(const QString& name, const QList<Column>& columns) {
    // The previous table is closed first, so after a failed call no table is open: rowCount()
    // gives 0 and next() returns false.
    m_table.reset();
    if (m_error)
        return m_error;
    MdbCatalogEntry* entry = nullptr;
    for (MdbCatalogEntry* candidate : m_file->tables) {
        // Case is ignored, and the search does not stop at a match: among names that differ only
        // in case, the last one in the catalog is taken.
        if (QString::fromUtf8(candidate->object_name).compare(name, Qt::CaseInsensitive) == 0)
            entry = candidate;
    }
    if (m_file->tables.isEmpty())
        return MdbError{Kind::NoTables,
                        QStringLiteral("Die Datei %1 enthält keine Tabellen.").arg(mdbQuoted(m_displayName))};
    if (!entry)
        return MdbError{Kind::MissingTable,
                        QStringLiteral("Die Datei %1 enthält keine Tabelle %2.\nVorhandene Tabellen: %3.")
                            .arg(mdbQuoted(m_displayName), mdbQuoted(name), quotedList(tableNames()))};

    auto open = std::make_unique<OpenTable>();
    open->shownFile = m_displayName;
    // From here on messages use the spelling in the file, not the caller's.
    open->name = QString::fromUtf8(entry->object_name);
    open->wanted = columns;
    // Has to come before mdb_read_table(), which would follow the usage map pointers unchecked.
    if (auto error = checkDefinition(*m_file, entry->table_pg, open->name))
        return error;
    // The definition now belongs to open, so each early return below frees it.
    open->table = mdb_read_table(entry);
    if (!open->table || !readColumns(open->table))
        return mdbDamaged(
            m_displayName,
            QStringLiteral("die Definition der Tabelle %1 kann nicht gelesen werden").arg(mdbQuoted(open->name)));
    if (auto error = open->pickColumns())
        return error;
    open->scan = std::make_unique<Scan>(*m_file, open->table, open->name);
    // Handed over only when everything has succeeded, so m_table never holds a table without its
    // Scan.
    m_table = std::move(open);
    return std::nullopt;
}

std::optional<MdbError> MdbReader::OpenTable::pickColumns() {
    // Checked over all columns, not just the wanted ones, because libmdb cracks every field of a
    // row.
    if (auto fault = columnNumbersFault(table))
        return mdbDamaged(shownFile, QStringLiteral("in der Tabelle %1 ").arg(mdbQuoted(name)) + *fault);
    // Missing columns are gathered so that one message can name them all; a damaged column or one
    // of the wrong type returns at once, even if others are missing.
    QStringList missing;
    for (const Column& column : wanted) {
        int found = -1;
        for (guint i = 0; i < table->num_cols; ++i) {
            auto* candidate = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
            if (QString::fromUtf8(candidate->name).compare(column.name, Qt::CaseInsensitive) == 0)
                found = int(i);
        }
        if (found < 0) {
            missing << column.name;
            continue;
        }
        auto* picked = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, guint(found)));
        if (auto fault = mdbColumnFault(*picked))
            return mdbDamaged(shownFile, QStringLiteral("in der Tabelle %1: ").arg(mdbQuoted(name)) + *fault);
        if (!mdbTypeFits(column.type, picked->col_type))
            return MdbError{Kind::ColumnType,
                            QStringLiteral("Die Spalte %1 der Tabelle %2 hat den Typ %3; erwartet wird %4.")
                                .arg(mdbQuoted(column.name), mdbQuoted(name), mdbTypeName(picked->col_type),
                                     expectedTypeName(column.type))};
        // Skipped columns would shift these lists against wanted, but any missing column makes the
        // function fail, so after success the indexes agree.
        columns << picked;
        fieldIndex << found;
    }
    if (missing.size() == 1)
        return MdbError{
            Kind::MissingColumn,
            QStringLiteral("Der Tabelle %1 fehlt die Spalte %2.").arg(mdbQuoted(name), mdbQuoted(missing.first()))};
    if (!missing.isEmpty())
        return MdbError{
            Kind::MissingColumn,
            QStringLiteral("Der Tabelle %1 fehlen die Spalten %2.").arg(mdbQuoted(name), quotedList(missing))};
    return std::nullopt;
}

// Index counts in wanted, not among the table's fields. The record number is right only while the
// Scan still stands on the bad row.
MdbError MdbReader::OpenTable::badValue(int index, const BadValue& bad) const {
    return MdbError{Kind::Value,
                    QStringLiteral("Tabelle %1, Datensatz %2: In der Spalte %3 steht %4 (gespeichert: %5).")
                        .arg(mdbQuoted(name))
                        .arg(scan->rowsFound())
                        .arg(mdbQuoted(wanted[index].name), bad.what, bad.stored)};
}

// The number the definition records, available before any row is read; next() reports an error at
// the end if the rows found do not match it.
qint64 MdbReader::rowCount() const {
    return m_table ? qint64(m_table->table->num_rows) : 0;
}

std::variant<bool, MdbError> MdbReader::next(QVariantList& values) {
    // Once the end or damage has been reported, further calls return false without touching the
    // Scan.
    if (!m_table || m_table->finished)
        return false;
    auto more = m_table->scan->next();
    if (std::holds_alternative<MdbError>(more) || !std::get<bool>(more)) {
        m_table->finished = true;
        if (auto* error = std::get_if<MdbError>(&more))
            return *error;
        // Running out of rows counts as success only if none are missing, so the last call can
        // still return an error after all rows were delivered.
        if (auto error = m_table->scan->checkComplete())
            return *error;
        return false;
    }
    const std::vector<MdbField>& fields = m_table->scan->fields();
    // Values follow the order of the columns given to openTable(). On an error part of them may
    // already be overwritten.
    values.resize(m_table->columns.size());
    for (int i = 0; i < m_table->columns.size(); ++i) {
        auto value = decodeMdbValue(m_file->mdb, *m_table->columns[i], fields.at(size_t(m_table->fieldIndex[i])));
        // The table is not marked finished: a value that cannot be converted spoils only its own
        // record, and the caller may go on with the next one.
        if (auto* bad = std::get_if<BadValue>(&value))
            return m_table->badValue(i, *bad);
        if (auto* damage = std::get_if<DamagedValue>(&value)) {
            // Damage, unlike a bad value, ends the reading of this table.
            m_table->finished = true;
            return mdbDamaged(m_displayName, QStringLiteral("der Wert der Spalte %1 in Datensatz %2 der Tabelle %3 "
                                                            "kann nicht ganz gelesen werden: %4")
                                                 .arg(mdbQuoted(m_table->wanted[i].name))
                                                 .arg(m_table->scan->rowsFound())
                                                 .arg(mdbQuoted(m_table->name), damage->what));
        }
        values[i] = std::get<QVariant>(std::move(value));
    }
    return true;
}

} // namespace records
