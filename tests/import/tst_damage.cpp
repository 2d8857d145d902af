/*
 * Changes bytes, lengths or tails of Access files and checks what the import and the separate
 * reader process make of each copy. initTestCase() writes one file that the rows marked "made"
 * share; the other rows take real files from a folder. For each row damagedFiles() writes the
 * changed copy, then sends a made file through records::Importer into a fresh log and a real one
 * through ReaderProcess alone, with the undamaged original giving the rows to expect. Two more
 * tests end the reader by its limits and start it from a path where no program lies.
 */
#include "MdbWriter.h"
#include "records/FieldFormat.h"
#include "records/Importer.h"
#include "records/ReaderProcess.h"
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

using records::ImportError;
using records::ImportSummary;
using records::MdbError;
using records::ReaderProcess;
using Type = MdbWriter::Type;

namespace {

// Either still rules out altered or missing rows: a refusal passes and an exact result passes,
// because both check functions compare the contents whenever no error came back.
enum class Expect { Refused, Exact, Either };

} // namespace

// The macro specialises a Qt template and has to stand at global scope, so the unnamed namespace
// ends before it and opens again after it.
Q_DECLARE_METATYPE(Expect)

namespace {

constexpr int pageSize = 4096;
// Enough to fill the file past page 30, where two rows below cut it; with far fewer records
// truncating there would change nothing.
constexpr int madeRecords = 3000;
// The file the tests make: header, usage maps, the definitions of MSysObjects, Firmenfahrzeuge and
// kfz_Nutzung, then the data pages of each in that order.
constexpr qint64 madeCatalogData = 5 * pageSize;
// Counted from zero, pages 0 and 1 are the header and the usage maps, 2 to 4 the three
// definitions, 5 the catalog's data and 6 that of Firmenfahrzeuge, so the usage records begin at 7
// * 4096 = 28,672. Another table in the made file, or a second page of vehicles, would move this.
constexpr qint64 madeUsageData = 7 * pageSize;

// KFZ_REAL_MDB_DIR in the environment overrides the folder given at build time, as for the reader's tests.
QString realFile(const QString& name) {
    return QDir(qEnvironmentVariable("KFZ_REAL_MDB_DIR", QStringLiteral(KFZ_REAL_MDB_DIR))).filePath(name);
}

// The tables of the real files, as the reader is asked for them.
const records::TableSpec& realTable(const QString& file) {
    using records::ColumnType;
    // Static, because the function returns a reference and readThroughChild() passes the address
    // on to ReaderProcess.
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
    // The choice goes by file name. Whatever matches neither test falls through to numeric, so a
    // new real file with other tables needs a branch here.
    if (file.startsWith(QLatin1String("jet3")))
        return jet3;
    return file.contains(QLatin1String("dates")) ? dates : numeric;
}

// Everything the reader sends for one table, or its refusal.
struct Reading {
    // Also keeps what arrived before a failure, so it is the whole table only when error is empty.
    QList<QVariantList> rows;
    std::optional<MdbError> error;
};

// Calls start(), nextTable(), next() until the rows end, then finish(), and leaves out the rest
// after the first error. One nextTable() is enough, as one table is asked for.
Reading readThroughChild(const QString& path, const records::TableSpec& table) {
    Reading reading;
    ReaderProcess reader(path, {&table});
    reading.error = reader.start();
    if (!reading.error)
        reading.error = reader.nextTable();
    QVariantList values;
    // next() gives an error or a bool: with true, values holds a row; false ends the table. An
    // error stops the loop by its condition and the end of the table by break, so only the latter
    // goes on to finish().
    while (!reading.error) {
        auto more = reader.next(values);
        if (auto* error = std::get_if<MdbError>(&more))
            reading.error = *error;
        else if (!std::get<bool>(more))
            break;
        else
            reading.rows << values;
    }
    // finish() can still return an error after the last row, and the reading then counts as
    // refused although rows were collected.
    if (!reading.error)
        reading.error = reader.finish();
    return reading;
}

// What at means depends on the change: an offset for cut, xor, set and zero, but the number of
// bytes to append for tail, where value is the seed. An unknown word gives the bytes back
// unchanged, so a typing error in a row tests the whole file.
QByteArray damaged(QByteArray bytes, const QString& change, qint64 at, int value) {
    if (change == QLatin1String("cut")) {
        bytes.truncate(at);
    } else if (change == QLatin1String("xor")) {
        // Flips just the bits set in value, so a nonzero value is sure to change the byte: 0x80
        // turns 0x0f into 0x8f, and 0x8f into 0x0f. The set below may write what is already there.
        bytes[at] = char(bytes[at] ^ value);
    } else if (change == QLatin1String("set")) {
        bytes[at] = char(value);
    } else if (change == QLatin1String("zero")) { // as libmdb reads the pages of a file cut short
        // Keeps the length, so the size of the file gives no hint of this damage.
        bytes.replace(at, bytes.size() - at, QByteArray(bytes.size() - at, '\0'));
    } else if (change == QLatin1String("tail")) {
        // The fixed seed gives the same tail in each run, so a failing row can be repeated.
        QRandomGenerator random{quint32(value)};
        for (qint64 i = 0; i < at; ++i)
            bytes += char(random.generate() & 0xff);
    }
    return bytes;
}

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
    // QVERIFY and QCOMPARE return only from the function they stand in, so after a failure in
    // either check function damagedFiles() still goes on to its time limit.
    void checkMadeFile(const QString& path, Expect expect, const QString& words);
    // The first argument is the full path of the undamaged file; the bare name that picks the
    // table is taken from it.
    void checkRealFile(const QString& name, const QString& path, Expect expect, const QString& words);
    QList<QStringList> storedRecords(records::Database& db);

    QTemporaryDir m_folder;
    QString m_made;
};

void tst_damage::initTestCase() {
    QList<QVariantList> uses;
    // Names, dates and km differ for each i, so a lost, doubled or swapped record shows. For i =
    // 10 the record has ID 11, "Fahrer 10", km 22.5 and, as 10 % 7 is 3, "B-KF 3".
    for (int i = 0; i < madeRecords; ++i)
        uses << QVariantList{i + 1,    QStringLiteral("Fahrer %1").arg(i),  45000.25 + i, 45000.5 + i,
                             12.5 + i, QStringLiteral("B-KF %1").arg(i % 7)};
    MdbWriter writer;
    writer.addTable(QStringLiteral("Firmenfahrzeuge"),
                    {{QStringLiteral("ID"), Type::Long}, {QStringLiteral("Kennzeichen"), Type::Text}},
                    {{1, QStringLiteral("B-KF 0")}, {2, QStringLiteral("M-AB 9")}});
    writer.addTable(QStringLiteral("kfz_Nutzung"),
                    {{QStringLiteral("ID"), Type::Long},
                     {QStringLiteral("Mitarbeiter"), Type::Text},
                     {QStringLiteral("Nutzung_Beginn"), Type::DateTime},
                     {QStringLiteral("Nutzung_Ende"), Type::DateTime},
                     {QStringLiteral("km"), Type::Double},
                     {QStringLiteral("kfz"), Type::Text}},
                    uses);
    // Has to come before write(). checkMadeFile() expects the moved record at its usual place in
    // the order.
    writer.moveRow(QStringLiteral("kfz_Nutzung"), 10);
    m_made = m_folder.filePath(QStringLiteral("fahrten.mdb"));
    // When a check in initTestCase() fails, QtTest runs none of the test functions, so they can
    // rely on m_made.
    QVERIFY(writer.write(m_made));
}

void tst_damage::damagedFiles_data() {
    QTest::addColumn<QString>("file"); // "made", or a file in the folder of real Access files
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("value");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<QString>("words"); // in the refusal

    const QString isDamaged = QStringLiteral("ist beschädigt: ");
    // 30 pages are 122,880 bytes, a whole number of pages, so the length looks right and the
    // message has to name the table whose records are gone.
    QTest::newRow("made: cut in the middle of the records")
        << "made"
        << "cut" << qint64(30 * pageSize) << 0 << Expect::Refused << isDamaged + "die Tabelle „kfz_Nutzung“";
    // Pages 0 to 4 stay: the definitions are there, but the catalog's data at 20,480 is cut off.
    QTest::newRow("made: cut after the definitions")
        << "made"
        << "cut" << qint64(5 * pageSize) << 0 << Expect::Refused << isDamaged;
    // The length, 123,880, is no multiple of 4096, and the message must call the file incomplete.
    QTest::newRow("made: cut inside a page")
        << "made"
        << "cut" << qint64(30 * pageSize + 1000) << 0 << Expect::Refused << isDamaged + "sie ist unvollständig";
    QTest::newRow("made: header alone") << "made"
                                        << "cut" << qint64(pageSize) << 0 << Expect::Refused << isDamaged;
    QTest::newRow("made: flip in the password block")
        << "made"
        << "xor" << qint64(0x44) << 0x10 << Expect::Refused << isDamaged + "der Kennwortbereich";
    QTest::newRow("made: flip in the creation date")
        << "made"
        << "xor" << qint64(0x79) << 0x7f << Expect::Refused << "im Dateikopf";
    // Page 2 holds the definition of MSysObjects. Here the count changes and the rows stay; in the
    // next row of the table the count stays and a catalog row is marked deleted. Both must end in
    // the same message about the catalog.
    QTest::newRow("made: catalog row count")
        << "made"
        << "xor" << qint64(2 * pageSize + 16) << 0x01 << Expect::Refused << isDamaged + "ihr Inhaltsverzeichnis nennt";
    QTest::newRow("made: catalog row marked deleted")
        << "made"
        << "xor" << madeCatalogData + 15 << 0x80 << Expect::Refused << isDamaged + "ihr Inhaltsverzeichnis nennt";
    // Hits the third data page of kfz_Nutzung. 3000 - 1 records are left, and the message must
    // give that number in German writing, with a point.
    QTest::newRow("made: record marked deleted")
        << "made"
        << "xor" << madeUsageData + 2 * pageSize + 17 << 0x80 << Expect::Refused
        << isDamaged + "in der Tabelle „kfz_Nutzung“ stehen 2.999 Datensätze";
    QTest::newRow("made: record marked moved")
        << "made"
        << "xor" << madeUsageData + 2 * pageSize + 17 << 0x40 << Expect::Refused << isDamaged;
    QTest::newRow("made: data page of another table")
        << "made"
        << "xor" << madeUsageData + 3 * pageSize + 4 << 0x01 << Expect::Refused << isDamaged;
    QTest::newRow("made: rows on a page miscounted")
        << "made"
        << "xor" << madeUsageData + 3 * pageSize + 12 << 0x01 << Expect::Refused << isDamaged;
    QTest::newRow("made: not a data page")
        << "made"
        << "set" << madeUsageData + 4 * pageSize << 0x04 << Expect::Refused << isDamaged;
    QTest::newRow("made: usage map") << "made"
                                     << "xor" << qint64(pageSize - 3) << 0x10 << Expect::Either << isDamaged;
    // 12,288 random bytes are three whole pages that no table refers to, so the import must stay
    // exact. The 100,000 bytes of the next row are 24 pages and 1,696 bytes, and that broken page
    // makes the file count as incomplete.
    QTest::newRow("made: random tail of whole pages")
        << "made"
        << "tail" << qint64(3 * pageSize) << 4711 << Expect::Exact << QString();
    QTest::newRow("made: random tail") << "made"
                                       << "tail" << qint64(100000) << 4712 << Expect::Refused
                                       << isDamaged + "sie ist unvollständig";

    // Found by trying damaged copies of real files.
    QTest::newRow("numeric: catalog byte that crashes libmdb")
        << "jet4-numeric.mdb"
        << "set" << qint64(8247) << 0xca << Expect::Refused << isDamaged;
    QTest::newRow("numeric: cut to 128,720 bytes") << "jet4-numeric.mdb"
                                                   << "cut" << qint64(128720) << 0 << Expect::Refused << isDamaged;
    // libmdb's own catalog walk allocated without end on the first and complained without end on the
    // second; the catalog is read without it, and the tables are whole.
    QTest::newRow("numeric: zeros from 128,720 bytes on")
        << "jet4-numeric.mdb"
        << "zero" << qint64(128720) << 0 << Expect::Exact << QString();
    QTest::newRow("Jet 3: zeros from 99,779 bytes on") << "jet3-types.mdb"
                                                       << "zero" << qint64(99779) << 0 << Expect::Exact << QString();
    // 126,976 is 31 * 4096, the last page boundary before the 128,720 used above, so no broken
    // page gives the cut away.
    QTest::newRow("numeric: cut at a page") << "jet4-numeric.mdb"
                                            << "cut" << qint64(126976) << 0 << Expect::Either << isDamaged;
    QTest::newRow("numeric: random tail of whole pages")
        << "jet4-numeric.mdb"
        << "tail" << qint64(2 * pageSize) << 17 << Expect::Exact << QString();
    QTest::newRow("Jet 3: cut to 99,779 bytes") << "jet3-types.mdb"
                                                << "cut" << qint64(99779) << 0 << Expect::Refused << isDamaged;
    QTest::newRow("Jet 3: cut at a page") << "jet3-types.mdb"
                                          << "cut" << qint64(98304) << 0 << Expect::Either << isDamaged;
    // Jet 3 pages have 2048 bytes, half of pageSize, so this offset, 4108, lies in page 2;
    // likewise the 98,304 above are 48 whole pages.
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
    const QString original = file == QLatin1String("made") ? m_made : realFile(file);
    QFile in(original);
    if (!in.open(QIODevice::ReadOnly))
        KFZ_SKIP_OR_FAIL(qPrintable(QStringLiteral("%1 is not at hand").arg(original)));
    const QString path = m_folder.filePath(QStringLiteral("beschaedigt.mdb"));
    QFile out(path);
    // Each row reuses this path, and the old contents must go, or a longer copy would leave its
    // end behind a shorter one.
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(damaged(in.readAll(), change, at, value));
    // Closing writes out what QFile still buffers; the checks open the file again by its path.
    out.close();

    QElapsedTimer clock;
    clock.start();
    if (file == QLatin1String("made"))
        checkMadeFile(path, expect, words);
    else
        checkRealFile(original, path, expect, words);
    // Allows the reader's own limit for a file of this size plus five seconds: a limit of 20
    // seconds, say, gives 25,000 ms. For a real file the clock also covers the reading of the
    // original.
    const qint64 allowed = ReaderProcess::Limits::forFileSize(QFileInfo(path).size()).seconds * 1000 + 5000;
    QVERIFY2(clock.elapsed() < allowed, qPrintable(QString::number(clock.elapsed())));
}

// What libmdb may do with a file no test can foresee: the child's limits end it, and this process
// reports the file damaged.
void tst_damage::limitsEndTheReader_data() {
    QTest::addColumn<qint64>("memory");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("words");
    // Each row sets one limit to zero and the other high, so that the message shows which one
    // ended the reader.
    QTest::newRow("time") << qint64(1024 * 1024 * 1024) << 0 << "das Lesen dauerte länger als 0 Sekunden";
    // The reader limits itself to what it uses when it starts plus this: here nothing more.
    QTest::newRow("memory") << qint64(0) << 30 << "das Lesen brauchte mehr als 0 MB Speicher";
}

void tst_damage::limitsEndTheReader() {
    QFETCH(qint64, memory);
    QFETCH(int, seconds);
    QFETCH(QString, words);
    MdbWriter writer;
    // 17 characters repeated 2000 times make a memo of 34,000, far more than one page can hold.
    writer.addTable(QStringLiteral("Notizen"), {{QStringLiteral("Text"), Type::Memo}},
                    {{QStringLiteral("Fahrt über Land. ").repeated(2000)}});
    const QString path = m_folder.filePath(QStringLiteral("gross.mdb"));
    QVERIFY(writer.write(path));
    const records::TableSpec table{QStringLiteral("Notizen"),
                                   {{QStringLiteral("Text"), {}, records::ColumnType::Text}}};
    ReaderProcess reader(path, {&table});
    reader.setLimits({memory, seconds});
    // The limit may strike at start(), at nextTable() or at the first row. The first call that
    // fails gives the error, and the later ones are left out.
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
    QCOMPARE(error->kind, MdbError::Kind::Damaged);
    QVERIFY2(error->message.contains(words), qPrintable(error->message));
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
    // The path is set for the class and not for one reader, so it would stay for later tests. The
    // guard below runs on each way out, also on the return inside a failed QVERIFY. It needs its
    // name: an unnamed guard would run at once.
    ReaderProcess::setProgram(missing);
    const auto found = qScopeGuard([] { ReaderProcess::setProgram(QString()); });
    ReaderProcess reader(path, {&table});
    const std::optional<MdbError> error = reader.start();
    QVERIFY(error);
    // The file itself is whole, so the kind must differ from the Damaged of the tests above.
    QCOMPARE(error->kind, MdbError::Kind::Unreadable);
    QVERIFY2(error->message.contains(QStringLiteral("„%1“").arg(missing)), qPrintable(error->message));
}

// The id comes first, so index 1 is the first usage column and the loop includes ColumnCount. With
// the ids in the lists, a record stored anew under another id shows as a change. QVERIFY cannot
// stand in a function that returns a value, so a failed query warns.
QList<QStringList> tst_damage::storedRecords(records::Database& db) {
    QSqlQuery query(db.connection());
    if (!query.exec(
            QStringLiteral("SELECT id, %1 FROM kfz_Nutzung ORDER BY id").arg(records::usageTable().columnList())))
        qWarning("%s", qPrintable(query.lastError().text()));
    QList<QStringList> rows;
    while (query.next()) {
        QStringList row;
        for (int i = 0; i <= records::usage::ColumnCount; ++i)
            row << (query.value(i).isNull() ? QStringLiteral("NULL") : query.value(i).toString());
        rows << row;
    }
    return rows;
}

void tst_damage::checkMadeFile(const QString& path, Expect expect, const QString& words) {
    LogFixture log;
    log.createTables();
    // Declared after the fixture and so destroyed before it.
    records::Database db = records::Database::open(log.location());
    QVERIFY(db.isOpen());
    log.addUse(QStringLiteral("Vorher"), QStringLiteral("2024-01-02 08:00:00"), {}, 5.0, QStringLiteral("X"));
    const QList<QStringList> before = storedRecords(db);

    records::Importer importer(db);
    // The log already holds a record, and without this setting the importer refuses such a log
    // whatever the file is like.
    importer.setAppend(true);
    const auto result = importer.run(path);
    if (const auto* error = std::get_if<ImportError>(&result)) {
        QVERIFY2(expect != Expect::Exact, qPrintable(error->message));
        QCOMPARE(error->kind, ImportError::Kind::File);
        QVERIFY2(error->message.contains(words), qPrintable(error->message));
        QCOMPARE(storedRecords(db), before);
        // The made file has two vehicles, and a refused import must leave neither behind.
        QCOMPARE(log.count(QStringLiteral("Firmenfahrzeuge")), 0);
        return;
    }
    QVERIFY2(expect != Expect::Refused, "imported");
    QCOMPARE(std::get<ImportSummary>(result).recordsImported, madeRecords);
    const QList<QStringList> stored = storedRecords(db);
    QCOMPARE(stored.size(), madeRecords + 1);
    // Index 0 is the record from before the import, so file record i lies at i + 1. Values such as
    // 12.5 + i have an exact binary form and survive the way through text.
    for (int i = 0; i < madeRecords; ++i) {
        const QStringList& row = stored[i + 1];
        QCOMPARE(row[1], QStringLiteral("Fahrer %1").arg(i));
        QCOMPARE(row[4].toDouble(), 12.5 + i);
    }
}

void tst_damage::checkRealFile(const QString& original, const QString& path, Expect expect, const QString& words) {
    const QString name = QFileInfo(original).fileName();
    // Reading the original the same way gives the expected rows, so no contents of the real files
    // need to be written down here.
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

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included here,
// after the class.
KFZ_CORE_TEST_MAIN(tst_damage)
#include "tst_damage.moc"
