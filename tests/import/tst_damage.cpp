/*
 * Changes single bytes, pages or the length of Access files and checks that each result is either
 * refused with the expected words or read exactly. `initTestCase()` writes two sound files, one
 * with plain texts and one with Memos; `damagedFiles_data()` works out from their layout where to
 * strike, and `damagedFiles()` applies the change to a copy. Made files then go through the
 * importer into a log, real ones through the reader process, whose rows are compared with those of
 * the undamaged original. Each case is also timed against the reader's own limit. The byte
 * positions depend on the page order of the made files, so a change to the tables in `logFile()`
 * moves them.
 */
#include "MdbWriter.h"
#include "records/import/Importer.h"
#include "records/import/ReaderProcess.h"
#include "records/store/FieldFormat.h"
#include "support/LogFixture.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtEndian>

using records::ImportSummary;
using records::MdbError;
using records::ReaderProcess;
using records::StoreError;
using Type = MdbWriter::Type;

namespace {

// Refused demands an error with the expected words, Exact demands the full content. Either allows
// both, but nothing between: a file that is read must still give the right rows.
enum class Expect { Refused, Exact, Either };

} // namespace

// The macro specialises a template of Qt and must stand at global scope, which is why the unnamed
// namespace is closed and opened again around it. Without it the data columns of these types could
// not be fetched.
Q_DECLARE_METATYPE(Expect)
Q_DECLARE_METATYPE(records::MdbError::Kind)

namespace {

// The page size of Jet 4, which the made files use. The Jet 3 file has pages of 2,048 bytes, so
// its cases give their offsets without this constant.
constexpr int pageSize = 4096;
// Enough records to fill many data pages, so that a cut after page 30 falls among them.
constexpr int madeRecords = 3000;
// The file the tests make: header, usage maps, the definitions of MSysObjects, Firmenfahrzeuge and
// kfz_Nutzung, then the data pages of each in that order.
constexpr qint64 madeCatalogData = 5 * pageSize;
// Pages 2 to 4 hold the three definitions, page 5 the catalog's rows and page 6 those of
// Firmenfahrzeuge. This holds only while each of these two fits on one page.
constexpr qint64 madeUsageData = 7 * pageSize;

// KFZ_REAL_MDB_DIR in the environment overrides the folder given at build time, as for the reader's tests.
QString realFile(const QString& name) {
    return QDir(qEnvironmentVariable("KFZ_REAL_MDB_DIR", QStringLiteral(KFZ_REAL_MDB_DIR))).filePath(name);
}

// The tables of the real files, as the reader is asked for them.
const records::TableSpec& realTable(const QString& file) {
    using records::ColumnType;
    // The specifications are static because the function returns a reference and the reader is
    // handed a pointer to it.
    static const records::TableSpec jet3{QStringLiteral("Table1"),
                                         {{"a", {}, ColumnType::Text},
                                          {"C", {}, ColumnType::Number},
                                          {"D", {}, ColumnType::Number},
                                          {"E", {}, ColumnType::Number},
                                          {"F", {}, ColumnType::Number},
                                          {"G", {}, ColumnType::DateTime},
                                          {"H", {}, ColumnType::Number}}};
    static const records::TableSpec dates{QStringLiteral("DateTest"),
                                          {{"DateTimeCol", {}, ColumnType::DateTime},
                                           {"ShortTextCol", {}, ColumnType::Text},
                                           {"LongTextCol", {}, ColumnType::Text}}};
    static const records::TableSpec numeric{
        QStringLiteral("test"),
        {{"col1", {}, ColumnType::Text}, {"col2", {}, ColumnType::Number}, {"col7", {}, ColumnType::Number}}};
    // Matches the start of the bare file name, so a path with folders must not be passed. A name
    // that fits neither test gets the numeric table.
    if (file.startsWith(QLatin1String("jet3")))
        return jet3;
    return file.contains(QLatin1String("dates")) ? dates : numeric;
}

// Everything the reader sends for one table, or its refusal.
struct Reading {
    // Rows that arrived before a failure stay in the list, so `error` has to be looked at first.
    QList<QVariantList> rows;
    std::optional<MdbError> error;
};

// Follows the order the reader needs: start, open the table, fetch rows until `next()` yields
// false, then finish. The first error skips all later steps.
Reading readThroughChild(const QString& path, const records::TableSpec& table) {
    Reading reading;
    ReaderProcess reader(path, {&table});
    reading.error = reader.start();
    if (!reading.error)
        reading.error = reader.nextTable();
    QVariantList values;
    while (!reading.error) {
        // The result holds either an error or a bool; false means that the table has no more rows,
        // and `values` is then not used.
        auto more = reader.next(values);
        if (auto* error = std::get_if<MdbError>(&more))
            reading.error = *error;
        else if (!std::get<bool>(more))
            break;
        else
            reading.rows << values;
    }
    // The end is checked too: a reader can deliver its rows and still fail afterwards, and such a
    // reading must not count as sound.
    if (!reading.error)
        reading.error = reader.finish();
    return reading;
}

// Works on its own copy, so the caller's bytes stay as they are. `at` is a byte offset except for
// "tail", where it is the number of bytes to add and `value` the seed. An unknown change returns
// the bytes untouched, and the case would then test a sound file.
QByteArray damaged(QByteArray bytes, const QString& change, qint64 at, int value) {
    if (change == QLatin1String("cut")) {
        // Shortens the file, while "zero" below keeps its length and loses only the content.
        bytes.truncate(at);
    } else if (change == QLatin1String("xor")) {
        bytes[at] = char(bytes[at] ^ value);
    } else if (change == QLatin1String("set")) {
        bytes[at] = char(value);
    } else if (change == QLatin1String("zero")) { // as libmdb reads the pages of a file cut short
        bytes.replace(at, bytes.size() - at, QByteArray(bytes.size() - at, '\0'));
    } else if (change == QLatin1String("blank")) { // one page
        bytes.replace(at, pageSize, QByteArray(pageSize, '\0'));
    } else if (change == QLatin1String("swap")) { // the pages at and value
        // The first page is saved before it is overwritten. Here `value` is a page number although
        // `at` is a byte offset.
        const QByteArray page = bytes.mid(at, pageSize);
        bytes.replace(at, pageSize, bytes.mid(qint64(value) * pageSize, pageSize));
        bytes.replace(qint64(value) * pageSize, pageSize, page);
    } else if (change == QLatin1String("tail")) {
        // A fixed seed gives the same tail in every run, so a failure can be repeated.
        QRandomGenerator random{quint32(value)};
        for (qint64 i = 0; i < at; ++i)
            bytes += char(random.generate() & 0xff);
    }
    return bytes;
}

// Gives an empty array if the file cannot be opened.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The long-value pages of a made file, in the order of the file.
QList<int> longValuePages(const QByteArray& file) {
    // Starts at page 1, as page 0 is the header. A long-value page carries the letters LVAL at
    // byte 4, where a data page names the definition page of its table.
    QList<int> pages;
    for (int page = 1; qint64(page) * pageSize < file.size(); ++page) {
        if (file.mid(qint64(page) * pageSize + 4, 4) == "LVAL")
            pages << page;
    }
    return pages;
}

// Where a Memo's head (its length and flags, then the row it points to) stands in a made file.
qint64 memoHead(const QByteArray& file, quint32 head, quint32 pointer) {
    // Searches for the eight bytes as they are stored, two little-endian numbers of 32 bits. The
    // 1000-character text has the length 2000 (0x7d0) and the flag 0x40000000, so its head begins
    // with d0 07 00 40. The first match counts; -1 means that there is none, which the caller
    // checks.
    QByteArray wanted(8, '\0');
    qToLittleEndian(head, wanted.data());
    qToLittleEndian(pointer, wanted.data() + 4);
    return file.indexOf(wanted);
}

// A byte of column `column`'s entry in the definition of the made file's table `table` (0: MSysObjects).
qint64 columnEntry(int table, int column, int byte) {
    // The entries stand one after the other in the definition page. For example, columnEntry(2, 3,
    // 15) is 4 * 4096 + 63 + 3 * 25 + 15 = 16,537, a byte in the entry of Nutzung_Ende.
    constexpr int columnsStart = 63;
    constexpr int entrySize = 25;
    return qint64(2 + table) * pageSize + columnsStart + column * entrySize + byte;
}

// In a build with the sanitizers, a report of the reader fails the case that made it, whatever the
// importer called the reader's end; the reports are removed for the next case.
void checkNoSanitizerReport() {
#ifdef KFZ_SANITIZER_REPORTS
    const QDir reports(QStringLiteral(KFZ_SANITIZER_REPORTS));
    const QStringList found = reports.entryList(QDir::Files);
    QByteArray text;
    // Reports are removed before the check, since QVERIFY2 leaves the function when it fails and
    // the next case would find them again.
    for (const QString& name : found) {
        text += contents(reports.filePath(name));
        QFile::remove(reports.filePath(name));
    }
    QVERIFY2(found.isEmpty(), text.left(8000).constData());
#endif
}

// Offsets within a column's entry, for use with `columnEntry()`.
constexpr int flagsByte = 15;
constexpr int numberByte = 5;
// Offset within a definition page. The first byte there is a row number, the next ones the page,
// low byte first: row 4 of page 1 is stored as 04 01 00.
constexpr int usageMapPointer = 55;

} // namespace

// Damaged Access files, as found on old shares and failing disks: each is refused with the file called
// damaged and the log as it was, or imported exactly, and always in bounded time.
class tst_damage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void damagedFiles_data();
    void damagedFiles();
    void limitsEndTheReader_data();
    void limitsEndTheReader();
    void missingReaderIsRefused();

private:
    // Both checks report through the QtTest macros, which leave only the function they stand in.
    // `damagedFiles()` therefore still checks time and sanitizer reports after a failure here.
    void checkMadeFile(const QString& path, const QList<QVariantList>& uses, Expect expect, const QString& words);
    void checkRealFile(const QString& name, const QString& path, Expect expect, const QString& words);
    QList<QStringList> storedRecords(records::Database& db);

    // Holds the made files for the whole run; the damaged copy is written anew for each case.
    QTemporaryDir m_folder;
    QString m_made;
    QString m_memo;
    // The rows as they were given to the writer, which serve as the expected result of an exact
    // import.
    QList<QVariantList> m_uses;
    QList<QVariantList> m_memoUses;
};

// The log's two tables; the name of the driver is a Memo in the second file.
MdbWriter logFile(const QList<QVariantList>& uses, Type nameType) {
    // The order matters twice. Firmenfahrzeuge comes first and so has its definition on page 3,
    // kfz_Nutzung on page 4; and the position of a column is the index that `columnEntry()` takes
    // and the rows in m_uses follow, with ID at 0 and kfz at 5.
    MdbWriter writer;
    writer.addTable(QStringLiteral("Firmenfahrzeuge"),
                    {{QStringLiteral("ID"), Type::Long}, {QStringLiteral("Kennzeichen"), Type::Text}},
                    {{1, QStringLiteral("B-KF 0")}, {2, QStringLiteral("M-AB 9")}});
    writer.addTable(QStringLiteral("kfz_Nutzung"),
                    {{QStringLiteral("ID"), Type::Long},
                     {QStringLiteral("Mitarbeiter"), nameType},
                     {QStringLiteral("Nutzung_Beginn"), Type::DateTime},
                     {QStringLiteral("Nutzung_Ende"), Type::DateTime},
                     {QStringLiteral("km"), Type::Double},
                     {QStringLiteral("kfz"), Type::Text}},
                    uses);
    return writer;
}

void tst_damage::initTestCase() {
    // The ID starts at 1 and rises with the row. The name and the distance differ in every record,
    // so a lost or exchanged one shows up in the comparison.
    for (int i = 0; i < madeRecords; ++i)
        m_uses << QVariantList{i + 1,    QStringLiteral("Fahrer %1").arg(i),  45000.25 + i, 45000.5 + i,
                               12.5 + i, QStringLiteral("B-KF %1").arg(i % 7)};
    MdbWriter writer = logFile(m_uses, Type::Text);
    // One record is reached by a reference to another page, so exact results also prove that such
    // references are followed.
    writer.moveRow(QStringLiteral("kfz_Nutzung"), 10);
    m_made = m_folder.filePath(QStringLiteral("fahrten.mdb"));
    QVERIFY(writer.write(m_made));

    // Kept in the row, on one long-value page, and on a chain of two.
    for (const int length : {10, 1000, 3500})
        m_memoUses << QVariantList{m_memoUses.size() + 1,
                                   QStringLiteral("Fahrerin ").repeated(length / 9 + 1).left(length),
                                   45000.25,
                                   45000.5,
                                   12.5,
                                   QStringLiteral("B-KF 0")};
    // The texts of 10, 1000 and 3500 characters take two bytes each, so the stored lengths are 20,
    // 2000 and 7000 bytes. `damagedFiles_data()` finds their heads by these numbers. Their IDs 1
    // to 3 are the record numbers in the refusals.
    m_memo = m_folder.filePath(QStringLiteral("memo.mdb"));
    QVERIFY(logFile(m_memoUses, Type::Memo).write(m_memo));
}

// Needs the files of `initTestCase()`, which Qt Test runs before it, because several offsets are
// read from their bytes.
void tst_damage::damagedFiles_data() {
    QTest::addColumn<QString>("file"); // "made", or a file in the folder of real Access files
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("value");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<QString>("words"); // in the refusal

    const QString isDamaged = QStringLiteral("ist beschädigt: ");
    // 30 whole pages are left, so the length of the file gives nothing away; the loss shows only
    // when the table's pages are looked for, and the message names the table.
    QTest::newRow("made: cut in the middle of the records")
        << "made"
        << "cut" << qint64(30 * pageSize) << 0 << Expect::Refused << isDamaged + "die Tabelle „kfz_Nutzung“";
    QTest::newRow("made: cut after the definitions")
        << "made"
        << "cut" << qint64(5 * pageSize) << 0 << Expect::Refused << isDamaged;
    // 1,000 bytes beyond page 30 leave a broken page, which the size of the file already tells.
    QTest::newRow("made: cut inside a page")
        << "made"
        << "cut" << qint64(30 * pageSize + 1000) << 0 << Expect::Refused << isDamaged + "sie ist unvollständig";
    // One whole page passes as far as the page size goes, so this tries the minimum of 3 pages
    // instead, as does the next case.
    QTest::newRow("made: header alone") << "made"
                                        << "cut" << qint64(pageSize) << 0 << Expect::Refused
                                        << isDamaged + "sie ist unvollständig (4.096 Bytes, 1 Seite zu je 4.096 "
                                                       "Bytes; eine Access-Datenbank hat mindestens 3 Seiten)";
    QTest::newRow("made: two pages") << "made"
                                     << "cut" << qint64(2 * pageSize) << 0 << Expect::Refused
                                     << isDamaged +
                                            "sie ist unvollständig (8.192 Bytes, 2 Seiten zu je 4.096 Bytes; eine "
                                            "Access-Datenbank hat mindestens 3 Seiten)";
    // One byte in a table definition: the columns' entries must fit their values.
    QTest::newRow("made: date column no longer fixed-length")
        << "made"
        << "set" << columnEntry(2, 3, flagsByte) << 0x2c << Expect::Refused
        << isDamaged + "in der Tabelle „kfz_Nutzung“: die Spalte „Nutzung_Ende“ hat den Typ Datum/Uhrzeit, ist aber "
                       "nicht als fest lang eingetragen";
    // Byte 23 of the entry holds the size. A Double needs 8 bytes, so a size of 4 contradicts the
    // type.
    QTest::newRow("made: number column of the wrong size")
        << "made"
        << "set" << columnEntry(2, 4, 23) << 4 << Expect::Refused
        << isDamaged + "in der Tabelle „kfz_Nutzung“: die Spalte „km“ hat den Typ Zahl mit 4 Bytes, dieser Typ hat 8";
    // Byte 0 is the type. The values in the rows remain texts, and read as dates they would give
    // wrong records without any error.
    QTest::newRow("made: text column made a date")
        << "made"
        << "set" << columnEntry(2, 1, 0) << 0x08 << Expect::Refused
        << isDamaged + "in der Tabelle „kfz_Nutzung“: die Spalte „Mitarbeiter“ hat den Typ Datum/Uhrzeit";
    // 0xff is 255, while the rows of the catalog have the columns 0 to 5.
    QTest::newRow("made: catalog column number past the end")
        << "made"
        << "set" << columnEntry(0, 3, numberByte) << 0xff << Expect::Refused
        << isDamaged +
               "in ihrem Inhaltsverzeichnis hat die Spalte „Type“ die Nummer 255, ihre Zeilen haben nur 6 Spalten";
    // Takes the third data page of kfz_Nutzung, page 9. The two bytes at 14 are the offset of its
    // first row; the mask 0x1fff removes the three upper bits, which hold marks such as deleted
    // and moved. The row begins with its number of columns, which the case raises from 6 to 7.
    const QByteArray made = contents(m_made);
    const qint64 dataPage = madeUsageData + 2 * pageSize;
    const qint64 firstRow = dataPage + (qFromLittleEndian<quint16>(made.constData() + dataPage + 14) & 0x1fff);
    QTest::newRow("made: a row with more columns than its table")
        << "made"
        << "set" << firstRow << 0x07 << Expect::Refused
        << isDamaged + "ein Datensatz der Tabelle „kfz_Nutzung“ auf Seite";
    // 0x20 is 32, and a row of this table has no such column.
    QTest::newRow("made: column number past the end")
        << "made"
        << "set" << columnEntry(2, 5, numberByte) << 0x20 << Expect::Refused
        << isDamaged +
               "in der Tabelle „kfz_Nutzung“ hat die Spalte „kfz“ die Nummer 32, ihre Zeilen haben nur 6 Spalten";
    // With a count of 5 only the numbers 0 to 4 are valid, so kfz with its number 5 falls out.
    QTest::newRow("made: fewer columns in the definition than in its rows")
        << "made"
        << "set" << qint64(4 * pageSize + 41) << 0x05 << Expect::Refused
        << isDamaged + "in der Tabelle „kfz_Nutzung“ hat die Spalte „kfz“ die Nummer 5, ihre Zeilen haben nur 5";
    // km gets the number of ID. Both would then be read from the same place in the row.
    QTest::newRow("made: two columns of one number")
        << "made"
        << "set" << columnEntry(2, 4, numberByte) << 0 << Expect::Refused
        << isDamaged + "in der Tabelle „kfz_Nutzung“ haben die Spalten „ID“ und „km“ dieselbe Nummer 0";
    // The usage map of kfz_Nutzung is row 4 of page 1.
    QTest::newRow("made: usage map pointer to a missing row")
        << "made"
        << "set" << qint64(4 * pageSize + usageMapPointer) << 0x40 << Expect::Refused
        << isDamaged + "die Definition der Tabelle „kfz_Nutzung“ verweist auf ein Seitenverzeichnis";
    // Changes the second byte of the page number: page 1 becomes 0x7f01, which is 32,513.
    QTest::newRow("made: usage map pointer past the end")
        << "made"
        << "set" << qint64(4 * pageSize + usageMapPointer + 2) << 0x7f << Expect::Refused
        << isDamaged + "die Definition der Tabelle „kfz_Nutzung“ verweist auf ein Seitenverzeichnis";
    // Turns page 1 into page 6, which exists but holds the rows of Firmenfahrzeuge.
    QTest::newRow("made: usage map pointer to a data page")
        << "made"
        << "set" << qint64(4 * pageSize + usageMapPointer + 1) << 0x06 << Expect::Refused
        << isDamaged + "die Definition der Tabelle „kfz_Nutzung“";
    // The row offsets of page 1 start at byte 14 with two bytes each, so entry 4 stands at 14 + 2
    // * 4. The row it points to begins with the kind of the map.
    const qint64 usageMap = pageSize + qFromLittleEndian<quint16>(made.constData() + pageSize + 14 + 2 * 4);
    QTest::newRow("made: usage map of an unknown kind")
        << "made"
        << "set" << usageMap << 0x07 << Expect::Refused
        << isDamaged + "die Definition der Tabelle „kfz_Nutzung“ ist unbrauchbar: ihr Seitenverzeichnis ist von "
                       "unbekannter Art 7";
    // Kind 1 is known to the reader, but the bytes that follow were written for another kind and
    // now name pages the file does not have.
    QTest::newRow("made: usage map naming a page past the end")
        << "made"
        << "set" << usageMap << 0x01 << Expect::Refused << "ihr Seitenverzeichnis nennt Seite";

    // Memo texts, read whole or refused.
    const QByteArray memo = contents(m_memo);
    const QList<int> longValues = longValuePages(memo); // one page, then a chain's second and first
    // The indexes below rely on exactly three pages; anything else ends the data function here.
    QCOMPARE(longValues.size(), 3);
    // The upper bits of the length tell where a text is kept: 0x40000000 on one page, 0x80000000
    // in the row itself, neither for a chain. The pointer has the row in its low byte, here 0, and
    // the page above it.
    const qint64 onePage = memoHead(memo, 2000 | 0x40000000u, quint32(longValues[0]) << 8);
    const qint64 chain = memoHead(memo, 7000, quint32(longValues[2]) << 8);
    const qint64 inRow = memoHead(memo, 20 | 0x80000000u, 0);
    QVERIFY(onePage > 0 && chain > 0 && inRow > 0);
    const QString memoDamaged = isDamaged + "der Wert der Spalte „Mitarbeiter“ in Datensatz ";
    // A tail of no bytes leaves the file as it is. This shows that the undamaged Memos import
    // exactly, so the refusals below come from the damage.
    QTest::newRow("memo: sound") << "memo"
                                 << "tail" << qint64(0) << 0 << Expect::Exact << QString();
    QTest::newRow("memo: cut before its pages")
        << "memo"
        << "cut" << qint64(longValues[0]) * pageSize << 0 << Expect::Refused << isDamaged;
    // Everything from this page on is zero. Record 1 keeps its text in the row, so record 2 is the
    // first to fail.
    QTest::newRow("memo: its page zeroed")
        << "memo"
        << "zero" << qint64(longValues[0]) * pageSize << 0 << Expect::Refused
        << memoDamaged + "2 der Tabelle „kfz_Nutzung“ kann nicht ganz gelesen werden: Seite";
    // longValues[1] is the second part of the chain. Record 2 is still read, and the refusal must
    // name record 3.
    QTest::newRow("memo: a page of its chain zeroed")
        << "memo"
        << "blank" << qint64(longValues[1]) * pageSize << 0 << Expect::Refused
        << memoDamaged + "3 der Tabelle „kfz_Nutzung“ kann nicht ganz gelesen werden: Seite";
    // Record 2 now finds the chain's second part. Of the 7,000 bytes the first part holds 4,076,
    // which leaves 2,924, and the 4 bytes of its link make 2,928.
    QTest::newRow("memo: pages moved") << "memo"
                                       << "swap" << qint64(longValues[0]) * pageSize << longValues[1] << Expect::Refused
                                       << "gespeichert sind 2.000 Bytes, gefunden 2.928";
    // Flips the lowest bit of the length: 2,000 becomes 2,001, while the page still holds 2,000
    // bytes.
    QTest::newRow("memo: stored length on one page")
        << "memo"
        << "xor" << onePage << 0x01 << Expect::Refused << "gespeichert sind 2.001 Bytes, gefunden 2.000";
    // Works on the second byte of the length: 7,000 is 0x1b58 and becomes 0x1a58, which is 6,744.
    QTest::newRow("memo: stored length of a chain")
        << "memo"
        << "xor" << chain + 1 << 0x01 << Expect::Refused << "gespeichert sind 6.744 Bytes";
    // 20 with the bit 0x02 set is 22, more than the row holds.
    QTest::newRow("memo: stored length in the row")
        << "memo"
        << "xor" << inRow << 0x02 << Expect::Refused << "gespeichert sind 22 Bytes, gefunden 20";
    // Byte 4 of the head is the row number. The page has just the entry 0, so entry 1 is missing.
    QTest::newRow("memo: row pointer past the page's rows")
        << "memo"
        << "set" << onePage + 4 << 0x01 << Expect::Refused
        << "auf Seite " + QString::number(longValues[0]) + " gibt es den Eintrag Nr. 1 nicht";
    // Byte 5 is the low byte of the page number. Page 1 exists but holds the usage maps.
    QTest::newRow("memo: row pointer to another page")
        << "memo"
        << "set" << onePage + 5 << 0x01 << Expect::Refused << "Seite 1 ist keine Seite langer Werte";
    // The first part of the chain fills its page: the pointer to the next part follows the row offsets.
    QTest::newRow("memo: chain pointing to itself")
        << "memo"
        << "set" << qint64(longValues[2]) * pageSize + 17 << longValues[2] << Expect::Refused
        << "gespeichert sind 7.000 Bytes, gefunden 8.152";
    // Byte 18 is the second byte of the page number, so 0x20 adds 8,192 pages, far past the end.
    QTest::newRow("memo: chain pointing to a missing page")
        << "memo"
        << "set" << qint64(longValues[2]) * pageSize + 18 << 0x20 << Expect::Refused << "ein Verweis zeigt auf Seite";
    QTest::newRow("made: flip in the password block")
        << "made"
        << "xor" << qint64(0x44) << 0x10 << Expect::Refused << isDamaged + "der Kennwortbereich";
    QTest::newRow("made: flip in the creation date")
        << "made"
        << "xor" << qint64(0x79) << 0x7f << Expect::Refused << "im Dateikopf";
    // Byte 16 of the definition belongs to the row count; it no longer agrees with the rows found
    // in the catalog.
    QTest::newRow("made: catalog row count")
        << "made"
        << "xor" << qint64(2 * pageSize + 16) << 0x01 << Expect::Refused << isDamaged + "ihr Inhaltsverzeichnis nennt";
    // Byte 15 is the upper byte of the first row's offset, and 0x80 in it marks the row as
    // deleted. The definition still counts it.
    QTest::newRow("made: catalog row marked deleted")
        << "made"
        << "xor" << madeCatalogData + 15 << 0x80 << Expect::Refused << isDamaged + "ihr Inhaltsverzeichnis nennt";
    // Byte 17 is the upper byte of the second row's offset. One of the 3,000 records disappears,
    // and the count in the definition gives it away.
    QTest::newRow("made: record marked deleted")
        << "made"
        << "xor" << madeUsageData + 2 * pageSize + 17 << 0x80 << Expect::Refused
        << isDamaged + "in der Tabelle „kfz_Nutzung“ stehen 2.999 Datensätze";
    // 0x40 marks a row as moved, so the bytes of the record would be taken for the row and page it
    // went to.
    QTest::newRow("made: record marked moved")
        << "made"
        << "xor" << madeUsageData + 2 * pageSize + 17 << 0x40 << Expect::Refused << isDamaged;
    // Byte 4 names the definition page the rows belong to: 4 becomes 5, which is no longer
    // kfz_Nutzung.
    QTest::newRow("made: data page of another table")
        << "made"
        << "xor" << madeUsageData + 3 * pageSize + 4 << 0x01 << Expect::Refused << isDamaged;
    QTest::newRow("made: rows on a page miscounted")
        << "made"
        << "xor" << madeUsageData + 3 * pageSize + 12 << 0x01 << Expect::Refused << isDamaged;
    // The first byte of a page is its type.
    QTest::newRow("made: not a data page")
        << "made"
        << "set" << madeUsageData + 4 * pageSize << 0x04 << Expect::Refused << isDamaged;
    QTest::newRow("made: usage map") << "made"
                                     << "xor" << qint64(pageSize - 3) << 0x10 << Expect::Either << isDamaged;
    // Three added pages keep the size a multiple of 4,096 and belong to no table, so the import
    // must not notice them.
    QTest::newRow("made: random tail of whole pages")
        << "made"
        << "tail" << qint64(3 * pageSize) << 4711 << Expect::Exact << QString();
    // 100,000 bytes are 24 pages and 1,696 bytes, so the file ends inside a page.
    QTest::newRow("made: random tail") << "made"
                                       << "tail" << qint64(100000) << 4712 << Expect::Refused
                                       << isDamaged + "sie ist unvollständig";

    // Found by trying damaged copies of real files.
    QTest::newRow("numeric: catalog byte that crashes libmdb")
        << "jet4-numeric.mdb"
        << "set" << qint64(8247) << 0xca << Expect::Refused << isDamaged;
    // 31 pages are 126,976 bytes; this cut leaves 1,744 bytes of the next one. The case that cuts
    // at a page uses the smaller number.
    QTest::newRow("numeric: cut to 128,720 bytes") << "jet4-numeric.mdb"
                                                   << "cut" << qint64(128720) << 0 << Expect::Refused << isDamaged;
    // libmdb's own catalog walk allocated without end on the first and complained without end on the
    // second; the catalog is read without it, and the tables are whole.
    QTest::newRow("numeric: zeros from 128,720 bytes on")
        << "jet4-numeric.mdb"
        << "zero" << qint64(128720) << 0 << Expect::Exact << QString();
    QTest::newRow("Jet 3: zeros from 99,779 bytes on") << "jet3-types.mdb"
                                                       << "zero" << qint64(99779) << 0 << Expect::Exact << QString();
    QTest::newRow("numeric: cut at a page") << "jet4-numeric.mdb"
                                            << "cut" << qint64(126976) << 0 << Expect::Either << isDamaged;
    QTest::newRow("numeric: random tail of whole pages")
        << "jet4-numeric.mdb"
        << "tail" << qint64(2 * pageSize) << 17 << Expect::Exact << QString();
    QTest::newRow("Jet 3: cut to 99,779 bytes") << "jet3-types.mdb"
                                                << "cut" << qint64(99779) << 0 << Expect::Refused << isDamaged;
    // 98,304 bytes are 48 pages of 2,048 bytes, so the size raises no suspicion. Whether the
    // tables can still be read depends on what was lost, and both outcomes are allowed.
    QTest::newRow("Jet 3: cut at a page") << "jet3-types.mdb"
                                          << "cut" << qint64(98304) << 0 << Expect::Either << isDamaged;
    QTest::newRow("Jet 3: catalog definition") << "jet3-types.mdb"
                                               << "xor" << qint64(2 * 2048 + 12) << 0x01 << Expect::Either << isDamaged;
    QTest::newRow("dates: catalog data") << "jet4-dates.mdb"
                                         << "xor" << qint64(2 * pageSize + 100) << 0xff << Expect::Either << isDamaged;
}

void tst_damage::damagedFiles() {
    QFETCH(QString, file);
    QFETCH(QString, change);
    QFETCH(qint64, at);
    QFETCH(int, value);
    QFETCH(Expect, expect);
    QFETCH(QString, words);
    // The two made files go through the importer; any other name is a file in the folder of real
    // ones.
    const bool made = file == QLatin1String("made") || file == QLatin1String("memo");
    const QString original = file == QLatin1String("made")   ? m_made
                             : file == QLatin1String("memo") ? m_memo
                                                             : realFile(file);
    QFile in(original);
    // The real files may be absent on a machine; the made ones must exist, as `initTestCase()` has
    // checked.
    if (!in.open(QIODevice::ReadOnly))
        KFZ_SKIP_OR_FAIL(qPrintable(QStringLiteral("%1 is not at hand").arg(original)));
    const QString path = m_folder.filePath(QStringLiteral("beschaedigt.mdb"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(damaged(in.readAll(), change, at, value));
    // Closed before the reader starts, because the reader is another process and sees only what
    // has been written out.
    out.close();

    QElapsedTimer clock;
    clock.start();
    if (made)
        checkMadeFile(path, file == QLatin1String("made") ? m_uses : m_memoUses, expect, words);
    else
        checkRealFile(original, path, expect, words);
    // The reader's own time limit for a file of this size, in milliseconds, with 5 seconds on top
    // for starting processes and for the log. For a real file the time includes reading the
    // original as well.
    const qint64 allowed = ReaderProcess::Limits::forFileSize(QFileInfo(path).size()).seconds * 1000 + 5000;
    QVERIFY2(clock.elapsed() < allowed, qPrintable(QString::number(clock.elapsed())));
    checkNoSanitizerReport();
}

// What libmdb may do with a file no test can foresee: the child's limits end it, and this process
// reports the file damaged.
void tst_damage::limitsEndTheReader_data() {
    QTest::addColumn<qint64>("memory");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<MdbError::Kind>("kind");
    QTest::addColumn<QString>("words");
    // A limit of 0 seconds is over as soon as it starts, so the sound file below must end in the
    // message about time, with 1 GB of memory to rule out the other limit.
    QTest::newRow("time") << qint64(1024 * 1024 * 1024) << 0 << MdbError::Kind::Damaged
                          << "ist beschädigt: das Lesen dauerte länger als 0 Sekunden";
    // The reader limits itself to what it uses when it starts plus this: here nothing more. A sound file
    // is then too large, not damaged, whatever libmdb makes of the refused allocation.
    QTest::newRow("memory") << qint64(0) << 30 << MdbError::Kind::TooLarge
                            << "braucht mehr Speicher als die 0 MB, die das Lesen";
}

void tst_damage::limitsEndTheReader() {
    QFETCH(qint64, memory);
    QFETCH(int, seconds);
    QFETCH(MdbError::Kind, kind);
    QFETCH(QString, words);
#ifdef __SANITIZE_ADDRESS__
    if (kind == MdbError::Kind::TooLarge)
        QSKIP("AddressSanitizer reserves and allocates memory its own way; the ordinary build tries the limit");
#endif
    // 2,000 repeats of 17 characters make a text of 34,000, far more than one page holds, so that
    // the reader has real work and memory needs.
    MdbWriter writer;
    writer.addTable(QStringLiteral("Notizen"), {{QStringLiteral("Text"), Type::Memo}},
                    {{QStringLiteral("Fahrt über Land. ").repeated(2000)}});
    const QString path = m_folder.filePath(QStringLiteral("gross.mdb"));
    QVERIFY(writer.write(path));
    const records::TableSpec table{QStringLiteral("Notizen"),
                                   {{QStringLiteral("Text"), {}, records::ColumnType::Text}}};
    ReaderProcess reader(path, {&table});
    // The limits have to be set before `start()`, which launches the reader.
    reader.setLimits({memory, seconds});
    // Which call meets the limit depends on timing and memory, so the first error of the three
    // steps is taken.
    std::optional<MdbError> error = reader.start();
    if (!error)
        error = reader.nextTable();
    QVariantList values;
    if (!error) {
        auto row = reader.next(values);
        if (auto* failed = std::get_if<MdbError>(&row))
            error = *failed;
    }
    QVERIFY(error);
    QVERIFY2(error->message.contains(words), qPrintable(error->message));
    QCOMPARE(error->kind, kind);
    checkNoSanitizerReport();
}

// The reader is a program of its own; a package without it refuses the file and names what is missing.
void tst_damage::missingReaderIsRefused() {
    MdbWriter writer;
    writer.addTable(QStringLiteral("Notizen"), {{QStringLiteral("Text"), Type::Memo}}, {{QStringLiteral("Fahrt")}});
    const QString path = m_folder.filePath(QStringLiteral("klein.mdb"));
    QVERIFY(writer.write(path));
    const records::TableSpec table{QStringLiteral("Notizen"),
                                   {{QStringLiteral("Text"), {}, records::ColumnType::Text}}};
    const QString missing = m_folder.filePath(QStringLiteral("fehlt/kfz-nutzung-mdb-reader"));
    // The program is set for the whole class, not for one reader. The guard puts the default back
    // even when a check below leaves the function early.
    ReaderProcess::setProgram(missing);
    const auto found = qScopeGuard([] { ReaderProcess::setProgram(QString()); });
    ReaderProcess reader(path, {&table});
    const std::optional<MdbError> error = reader.start();
    QVERIFY(error);
    // Not Damaged: the file was never read, so nothing may be said against it.
    QCOMPARE(error->kind, MdbError::Kind::Unreadable);
    QVERIFY2(error->message.contains(QStringLiteral("„%1“").arg(missing)), qPrintable(error->message));
}

// Gives each record as texts in the order of the IDs, so that two states of the log can be
// compared as a whole.
QList<QStringList> tst_damage::storedRecords(records::Database& db) {
    QSqlQuery query(db.connection());
    if (!query.exec(
            QStringLiteral("SELECT id, %1 FROM kfz_Nutzung ORDER BY id").arg(records::usageTable().columnList())))
        qWarning("%s", qPrintable(query.lastError().text()));
    QList<QStringList> rows;
    while (query.next()) {
        QStringList row;
        // Runs up to and including ColumnCount, because the ID stands before the columns of the
        // table. NULL becomes a word of its own and so differs from an empty text.
        for (int i = 0; i <= records::usage::ColumnCount; ++i)
            row << (query.value(i).isNull() ? QStringLiteral("NULL") : query.value(i).toString());
        rows << row;
    }
    return rows;
}

// A refusal must leave the log exactly as it was; an import must add every record. The record
// stored beforehand makes it visible if a failed import clears or changes what was there.
void tst_damage::checkMadeFile(const QString& path, const QList<QVariantList>& uses, Expect expect,
                               const QString& words) {
    LogFixture log;
    log.createTables();
    records::Database db = records::Database::open(log.location());
    QVERIFY(db.isOpen());
    log.addUse(QStringLiteral("Vorher"), QStringLiteral("2024-01-02 08:00:00"), {}, 5.0, QStringLiteral("X"));
    const QList<QStringList> before = storedRecords(db);

    records::Importer importer(db);
    // Needed because the log already holds a record, which would be a reason to refuse any file.
    importer.setAppend(true);
    const auto result = importer.run(path);
    if (const auto* error = std::get_if<StoreError>(&result)) {
        QVERIFY2(expect != Expect::Exact, qPrintable(error->message));
        QCOMPARE(error->kind, StoreError::Kind::File);
        QVERIFY2(error->message.contains(words), qPrintable(error->message));
        QCOMPARE(storedRecords(db), before);
        // The vehicles must not have been kept either, even if they were read before the damage
        // was met.
        QCOMPARE(log.count(QStringLiteral("Firmenfahrzeuge")), 0);
        return;
    }
    QVERIFY2(expect != Expect::Refused, "imported");
    QCOMPARE(std::get<ImportSummary>(result).recordsImported, uses.size());
    const QList<QStringList> stored = storedRecords(db);
    QCOMPARE(stored.size(), uses.size() + 1);
    for (int i = 0; i < uses.size(); ++i) {
        // Skips the record that was there before. In both lists the ID comes first, so index 1 is
        // the driver and index 4 the distance.
        const QStringList& row = stored[i + 1];
        QCOMPARE(row[1], uses[i][1].toString());
        QCOMPARE(row[4].toDouble(), uses[i][4].toDouble());
    }
}

void tst_damage::checkRealFile(const QString& original, const QString& path, Expect expect, const QString& words) {
    // `original` is a path, while `realTable()` decides by the bare name.
    const QString name = QFileInfo(original).fileName();
    // The sound file is read first and in the same way, so its rows are the measure and no
    // expected values need to be written down. If that fails, the case says nothing about damage
    // and stops.
    const Reading whole = readThroughChild(original, realTable(name));
    QVERIFY2(!whole.error, qPrintable(whole.error->message));
    const Reading reading = readThroughChild(path, realTable(name));
    if (reading.error) {
        QVERIFY2(expect != Expect::Exact, qPrintable(reading.error->message));
        QVERIFY2(reading.error->message.contains(words), qPrintable(reading.error->message));
        return;
    }
    QVERIFY2(expect != Expect::Refused, "read");
    QCOMPARE(reading.rows, whole.rows);
}

// As the class is defined in this source file, its moc output must be included below it.
KFZ_CORE_TEST_MAIN(tst_damage)
#include "tst_damage.moc"
