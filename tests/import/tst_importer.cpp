/*
 * Builds small Access files with MdbWriter, has records::Importer take them into a log and
 * compares what the log then holds with texts written out by hand. A test fills a FileContents,
 * usually starting from cleanContents(), passes it through writeFile() and import(), and reads the
 * usage records back with storedRecords(). import() answers with either a summary or an error, so
 * a test first checks which of the two it holds. init() must have started the log and made the
 * folder before these helpers are called. Refusals are judged by the error and by the log being as
 * it was.
 */
#include "MdbWriter.h"
#include "records/base/Schema.h"
#include "records/import/Importer.h"
#include "records/store/FieldFormat.h"
#include "records/store/RecordSet.h"
#include "support/ChainWalk.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QSqlError>
#include <QSqlQuery>

using records::ImportSummary;
using records::StoreError;
using Type = MdbWriter::Type;

namespace {

// The order counts: use() lists its values by position in the same order, and tests reach into
// both by index, such as 4 for "km" and 3 for "Nutzung_Ende".
const QList<MdbWriter::Column> usageColumns{{QStringLiteral("ID"), Type::Long},
                                            {QStringLiteral("Mitarbeiter"), Type::Text},
                                            {QStringLiteral("Nutzung_Beginn"), Type::DateTime},
                                            {QStringLiteral("Nutzung_Ende"), Type::DateTime},
                                            {QStringLiteral("km"), Type::Double},
                                            {QStringLiteral("kfz"), Type::Memo}};
const QList<MdbWriter::Column> vehicleColumns{{QStringLiteral("ID"), Type::Long},
                                              {QStringLiteral("Kennzeichen"), Type::Text}};

QVariantList use(int id, const QVariant& name, const QVariant& begin, const QVariant& end, const QVariant& km,
                 const QVariant& kfz) {
    return {id, name, begin, end, km, kfz};
}

// The sentence has 51 characters, so the text comes to 25,500 with umlauts throughout and a blank
// at the end, far more than a single 4096-byte page of the file can hold.
QString longNote() {
    return QStringLiteral("Überführung nach München, Rückfahrt über Würzburg. ").repeated(500);
}

// The usage records of the file `cleanFile()` writes, as they must arrive.
const QList<QStringList>& cleanRecords() {
    // Five texts per record in the order storedRecords() yields them. The IDs 7 to 10 from the
    // file are not among them, so nothing here expects them to be kept. A real NULL is spelled
    // "NULL" and an empty text "", which is what tells the third record from the fourth.
    static const QList<QStringList> rows{
        {"Müller, Hans", "2024-03-05 08:15:00", "2024-03-05 17:40:30", "123.5", "B-KF 123"},
        {"Weiß, Jürgen", "1899-12-29 06:00:00", "9999-12-31 23:59:59", "0.1", longNote()},
        {"NULL", "NULL", "NULL", "NULL", "NULL"},
        {"", "1800-01-01 18:00:00", "2000-02-29 00:00:00", "17.25", ""},
    };
    return rows;
}

struct FileContents {
    QList<QVariantList> uses;
    QList<QVariantList> vehicles;
};

// Has to stay in step with cleanRecords(), record by record. Dates are days since 1899-12-30 with
// the time as a fraction: 45356.34375 is 2024-03-05 plus 0.34375 * 24 = 8.25 hours, so 08:15, and
// 63630 seconds are 17:40:30. QVariant() stands for NULL, QString() for an empty text.
FileContents cleanContents() {
    return {{use(7, QStringLiteral("Müller, Hans"), 45356.34375, 45356.0 + 63630.0 / 86400.0, 123.5,
                 QStringLiteral("B-KF 123")),
             use(8, QStringLiteral("Weiß, Jürgen"), -1.25, 2958465.0 + 86399.0 / 86400.0, 0.1, longNote()),
             use(9, QVariant(), QVariant(), QVariant(), QVariant(), QVariant()),
             use(10, QString(), -36522.75, 36585.0, 17.25, QString())},
            {{1, QStringLiteral("B-KF 123")}, {2, QStringLiteral("M-AB 9")}}};
}

// For failure messages, which are built whether the check fails or not.
QByteArray why(const std::variant<ImportSummary, StoreError>& result) {
    const auto* error = std::get_if<StoreError>(&result);
    return error ? error->message.toUtf8() : QByteArray("imported");
}

} // namespace

// Taking an Access file into the log, on every engine: every value exactly, all records or none.
class tst_importer : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds these slots by name. A slot ending in _data supplies the rows of its namesake
    // and is not run as a test itself.
    void initTestCase_data();
    void init();
    void cleanup();

    void importsBothTablesRecordByRecord();
    void writesSealedEntries();
    void refusesLogWithRecordsUnlessAppending();
    void appendsWithoutDoublingVehicles();
    void appendTakesOnlyWhatIsNew();
    void appendedRecordsNeverTakeADeletedId();
    void vehiclesTwiceOrWithoutRegistration();
    void refusesFileProblemsWritingNothing_data();
    void refusesFileProblemsWritingNothing();
    void failureHalfWayLeavesLogUntouched_data();
    void failureHalfWayLeavesLogUntouched();
    void reportsProgress();

private:
    QString writeFile(const FileContents& contents, const QList<MdbWriter::Column>& usage = usageColumns);
    std::variant<ImportSummary, StoreError> import(const QString& file, bool append = false);
    QList<QStringList> storedRecords();

    EngineLog m_log;
    // Bound once, when the test object is built. It has to stay below m_log, because members are
    // initialised in the order of their declaration and this one reads m_log.
    records::Database& m_db = m_log.db();
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Rows added here are global: each test runs once per engine row, and a test with rows of its own
// runs once for each pairing of the two.
void tst_importer::initTestCase_data() {
    LogFixture::addEngineRows();
}

// Runs before every row of every test, so each starts with a log just started and an empty folder.
// Assigning the new folder destroys the previous one together with its files. If the log cannot be
// started, the failed QVERIFY keeps the test itself from running.
void tst_importer::init() {
    KFZ_FETCH_ENGINE(engine);
    QVERIFY(m_log.startConnected(engine, EngineLog::TablesOnly));
    m_folder = std::make_unique<QTemporaryDir>();
}

// A failed check only returns from the test function, so ending the log belongs here, where it
// also happens after a failure.
void tst_importer::cleanup() {
    m_log.end();
}

// The path is the same on every call within a test, so a second call puts the newer file in the
// place of the first. That suits the tests which import a later copy of "the same" file.
QString tst_importer::writeFile(const FileContents& contents, const QList<MdbWriter::Column>& usage) {
    MdbWriter writer;
    writer.addTable(QStringLiteral("Firmenfahrzeuge"), vehicleColumns, contents.vehicles);
    writer.addTable(QStringLiteral("kfz_Nutzung"), usage, contents.uses);
    const QString path = m_folder->filePath(QStringLiteral("fahrten.mdb"));
    // QVERIFY would need a function returning void, hence qFatal, which ends the whole run.
    if (!writer.write(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A new Importer each time, so nothing carries over from one import to the next except what is in
// the log. Without append, a log that already holds records is refused.
std::variant<ImportSummary, StoreError> tst_importer::import(const QString& file, bool append) {
    records::Importer importer(m_db);
    importer.setAppend(append);
    return importer.run(file);
}

// Each record as texts: dates "YYYY-MM-DD HH:MM:SS" whichever engine, numbers as C numbers, "NULL".
QList<QStringList> tst_importer::storedRecords() {
    // Sorting by id gives the order in which records were added, which the tests rely on when they
    // look at the first, the last or the leading records.
    QSqlQuery query(m_log->check().connection());
    // A failed query only warns. The loop below then finds no rows and the list stays empty.
    if (!query.exec(QStringLiteral("SELECT %1 FROM kfz_Nutzung ORDER BY id").arg(records::usageTable().columnList())))
        qWarning("%s", qPrintable(query.lastError().text()));
    QList<QStringList> rows;
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < records::usage::ColumnCount; ++i) {
            const QVariant value = query.value(i);
            // NULL has to be asked for first, since toString() of a NULL field would give the same
            // "" as an empty text.
            if (value.isNull())
                row << QStringLiteral("NULL");
            else if (value.typeId() == QMetaType::QDateTime)
                row << records::FieldFormat::storedDateTime(value.toDateTime());
            else if (value.typeId() == QMetaType::Double)
                row << QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
            else
                row << value.toString();
        }
        rows << row;
    }
    return rows;
}

// The log is empty, so append is not needed and all four records and both vehicles count as new.
void tst_importer::importsBothTablesRecordByRecord() {
    const auto result = import(writeFile(cleanContents()));
    QVERIFY2(std::holds_alternative<ImportSummary>(result), why(result).constData());
    const ImportSummary& summary = std::get<ImportSummary>(result);
    QCOMPARE(summary.recordsImported, 4);
    QCOMPARE(summary.vehiclesImported, 2);
    QCOMPARE(summary.vehiclesSkipped, 0);
    QCOMPARE(summary.vehiclesRefused, 0);
    const QList<QStringList> stored = storedRecords();
    // Sizes first, so that the loop can index both lists by the same number.
    QCOMPARE(stored.size(), cleanRecords().size());
    for (int i = 0; i < stored.size(); ++i)
        QCOMPARE(stored[i], cleanRecords()[i]);
    QCOMPARE(m_log->vehicles(), (QStringList{"B-KF 123", "M-AB 9"}));
    // An index dropped for the import and not restored would change no record, so only the count
    // of indexes can show it. sqlite_master exists in SQLite alone, hence the exception for
    // servers.
    if (!m_log->isServer()) // built again at the end of an import into an empty log
        QCOMPARE(m_log->count(QStringLiteral("sqlite_master WHERE type = 'index' AND tbl_name = 'kfz_Nutzung'")),
                 qint64(records::usageIndexes().size()));
}

// Each imported record has its entry "neu", sealed to the chain.
void tst_importer::writesSealedEntries() {
    QVERIFY(std::holds_alternative<ImportSummary>(import(writeFile(cleanContents()))));
    // count() takes a table with an optional condition, and without an argument it counts the
    // usage records. Equal totals mean one entry per record.
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie WHERE Aenderung = 'neu'")), m_log->count());
    const QStringList faults = chainFaults(m_log->check());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void tst_importer::refusesLogWithRecordsUnlessAppending() {
    // A single record is enough to make the log count as not empty.
    m_log->addUse(QStringLiteral("Schon da"), QStringLiteral("2024-01-02 08:00:00"), {}, 5.0, QStringLiteral("X"));
    const QString file = writeFile(cleanContents());
    const auto refused = import(file);
    QVERIFY(std::holds_alternative<StoreError>(refused));
    const StoreError& error = std::get<StoreError>(refused);
    QCOMPARE(error.kind, StoreError::Kind::NotEmpty);
    QVERIFY2(error.message.contains(QStringLiteral("schon einen Nutzungsdatensatz")), qPrintable(error.message));
    QVERIFY2(error.message.contains(QStringLiteral("--append")), qPrintable(error.message));
    // Neither table may have gained anything: one record from before, and no vehicle although the
    // file brings two.
    QCOMPARE(m_log->count(), 1);
    QCOMPARE(m_log->count(QStringLiteral("Firmenfahrzeuge")), 0);

    // The same file goes in once append is set: 1 record from before and 4 from the file make 5,
    // with the older one still first.
    QVERIFY(std::holds_alternative<ImportSummary>(import(file, true)));
    QCOMPARE(m_log->count(), 5);
    QCOMPARE(storedRecords().constFirst().constFirst(), QStringLiteral("Schon da"));
    QCOMPARE(storedRecords().last(), cleanRecords().last());
}

void tst_importer::appendsWithoutDoublingVehicles() {
    // Lower case and a trailing blank, yet it has to be recognised as the "B-KF 123" of the file.
    QVERIFY(m_log->exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES (?)"), {"b-kf 123 "}));
    const QString file = writeFile(cleanContents());
    QVERIFY(std::holds_alternative<ImportSummary>(import(file, true)));
    // The first append adds only "M-AB 9". By the second, both vehicles are known, hence 0
    // imported and 2 skipped. The log keeps its own spelling "b-kf 123 ", and the trips stay at 4
    // because they are recognised as well.
    const auto again = import(file, true);
    QVERIFY(std::holds_alternative<ImportSummary>(again));
    QCOMPARE(std::get<ImportSummary>(again).vehiclesImported, 0);
    QCOMPARE(std::get<ImportSummary>(again).vehiclesSkipped, 2);
    QCOMPARE(m_log->vehicles(), (QStringList{"b-kf 123 ", "M-AB 9"}));
    QCOMPARE(m_log->count(), 4);
}

// A newer copy of the same Access file brings only its new trips; the same file again brings nothing.
void tst_importer::appendTakesOnlyWhatIsNew() {
    m_log->addUse(QStringLiteral("Schon da"), QStringLiteral("2024-01-02 08:00:00"), {}, 5.0, QStringLiteral("X"));
    QVERIFY(std::holds_alternative<ImportSummary>(import(writeFile(cleanContents()), true)));
    const QList<QStringList> once = storedRecords();
    QCOMPARE(once.size(), 5);

    const auto again = import(writeFile(cleanContents()), true);
    QVERIFY2(std::holds_alternative<ImportSummary>(again), why(again).constData());
    QCOMPARE(std::get<ImportSummary>(again).recordsImported, 0);
    // The four include the record made of nothing but NULLs, so NULL has to match NULL here, which
    // a plain SQL comparison with = would not do.
    QCOMPARE(std::get<ImportSummary>(again).recordsPresent, 4);
    QCOMPARE(storedRecords(), once);

    // Six records: the four already in the log, one wholly new, and one equal to the first of the
    // file but for its kilometres, 123.4 instead of 123.5. A single differing field makes it a new
    // record, so 2 are imported and 4 present.
    FileContents longer = cleanContents();
    longer.uses << use(11, QStringLiteral("Neu, Anna"), 45400.25, 45400.5, 80.0, QStringLiteral("M-AB 9"))
                << use(12, QStringLiteral("Müller, Hans"), 45356.34375, 45356.0 + 63630.0 / 86400.0, 123.4,
                       QStringLiteral("B-KF 123")); // one field differs from a record in the log
    const auto newer = import(writeFile(longer), true);
    QVERIFY2(std::holds_alternative<ImportSummary>(newer), why(newer).constData());
    QCOMPARE(std::get<ImportSummary>(newer).recordsImported, 2);
    QCOMPARE(std::get<ImportSummary>(newer).recordsPresent, 4);
    const QList<QStringList> stored = storedRecords();
    QCOMPARE(stored.size(), 7);
    // The five records from before keep their place and their values; the new ones follow in the
    // order of the file.
    QCOMPARE(stored.mid(0, 5), once);
    QCOMPARE(stored[5].first(), QStringLiteral("Neu, Anna"));
    QCOMPARE(stored[6][3], QStringLiteral("123.4"));
}

// A deleted record's history stays under its id; an appended record must never take that id over.
void tst_importer::appendedRecordsNeverTakeADeletedId() {
    const qint64 kept = m_log->addUse(QStringLiteral("Bleibt"), QStringLiteral("2024-01-02 08:00:00"), {}, 5.0, "X");
    const qint64 gone = m_log->addUse(QStringLiteral("Weg"), QStringLiteral("2024-01-03 08:00:00"), {}, 7.0, "X");
    {
        // The deleted record must be the one with the highest id. An id chosen as the greatest
        // present plus one would then be the deleted one again: with ids 1 and 2, deleting 2
        // leaves 1, and 1 + 1 is 2. The block closes the record set before the import starts.
        records::RecordSet records(records::usageTable());
        QVERIFY(!records.open(m_db));
        QVERIFY(!records.moveLast());
        QCOMPARE(records.currentId(), gone);
        QVERIFY(!records.deleteCurrent());
    }
    QVERIFY(std::holds_alternative<ImportSummary>(import(writeFile(cleanContents()), true)));
    QSqlQuery query(m_log->check().connection());
    // Leaving out the record that was kept, the smallest id belongs to an imported one. If that is
    // above the deleted id, all of them are.
    QVERIFY2(query.exec(QStringLiteral("SELECT MIN(id) FROM kfz_Nutzung WHERE id <> %1").arg(kept)),
             qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QVERIFY2(query.value(0).toLongLong() > gone, qPrintable(query.value(0).toString()));
    // A second entry under this id would mean that the import had written into the history of the
    // deleted record.
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie WHERE id = %1").arg(gone)), 1);
}

void tst_importer::vehiclesTwiceOrWithoutRegistration() {
    FileContents contents = cleanContents();
    // Two spellings of one registration, a NULL, one of blanks only, and an ordinary one. The
    // first spelling wins and the second is skipped, the two without a registration are refused,
    // and 2 + 1 + 2 accounts for all five. Refused vehicles do not make the import fail.
    contents.vehicles = {{1, "HH-X 1"}, {2, " hh-x 1"}, {3, QVariant()}, {4, "   "}, {5, "M-AB 9"}};
    const auto result = import(writeFile(contents));
    QVERIFY(std::holds_alternative<ImportSummary>(result));
    const ImportSummary& summary = std::get<ImportSummary>(result);
    QCOMPARE(summary.vehiclesImported, 2);
    QCOMPARE(summary.vehiclesSkipped, 1);
    QCOMPARE(summary.vehiclesRefused, 2);
    QCOMPARE(m_log->vehicles(), (QStringList{"HH-X 1", "M-AB 9"}));
}

// The first column selects how the test below spoils the file, the second is the part of the
// message that names the cause.
void tst_importer::refusesFileProblemsWritingNothing_data() {
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("missing table") << "no vehicles"
                                   << "keine Tabelle „Firmenfahrzeuge“";
    QTest::newRow("missing column") << "no km"
                                    << "fehlt die Spalte „km“";
    QTest::newRow("not an Access file") << "text"
                                        << "keine Access-Datenbank";
}

void tst_importer::refusesFileProblemsWritingNothing() {
    QFETCH(QString, problem);
    QFETCH(QString, messagePart);
    QString file = m_folder->filePath(QStringLiteral("fahrten.mdb"));
    if (problem == QLatin1String("no vehicles")) {
        MdbWriter writer;
        writer.addTable(QStringLiteral("kfz_Nutzung"), usageColumns, cleanContents().uses);
        QVERIFY(writer.write(file));
    } else if (problem == QLatin1String("no km")) {
        QList<MdbWriter::Column> columns = usageColumns;
        // Only the name changes. The values still fit the column, so the missing name is the sole
        // reason to refuse the file.
        columns[4].name = QStringLiteral("Kilometer");
        file = writeFile(cleanContents(), columns);
    } else {
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        // 16 bytes 500 times over make 8000, more than one page, so the file is not turned down
        // merely for being short. The QFile closes at the end of this block, before the import
        // reads it.
        text.write(QByteArray("keine Datenbank\n").repeated(500));
    }
    const auto result = import(file);
    QVERIFY(std::holds_alternative<StoreError>(result));
    const StoreError& error = std::get<StoreError>(result);
    QCOMPARE(error.kind, StoreError::Kind::File);
    QVERIFY2(error.message.contains(messagePart), qPrintable(error.message));
    QCOMPARE(m_log->count(), 0);
    QCOMPARE(m_log->count(QStringLiteral("Firmenfahrzeuge")), 0);
}

// The engine refuses the record of this employee, as a full disk or a broken connection would.
void tst_importer::failureHalfWayLeavesLogUntouched_data() {
    QTest::addColumn<bool>("badValue"); // else the engine refuses the record
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("value that cannot be converted") << true << "Datensatz 1500: In der Spalte „Nutzung_Ende“";
    QTest::newRow("engine refuses a record") << false << "Der Import ist nicht möglich";
}

void tst_importer::failureHalfWayLeavesLogUntouched() {
    QFETCH(bool, badValue);
    QFETCH(QString, messagePart);
    // A record from before gives the comparison something to lose, and makes append necessary for
    // every import in this test.
    m_log->addUse(QStringLiteral("Vorher"), QStringLiteral("2024-01-02 08:00:00"), {}, 5.0, QStringLiteral("X"));
    FileContents contents = cleanContents();
    for (int i = 0; i < 3000; ++i)
        contents.uses << use(100 + i, QStringLiteral("Fahrer %1").arg(i), 45000.0 + i, 45000.5 + i, 1.0, "B-KF 123");
    // Record 1500: a date far beyond 9999, or an employee the engine refuses.
    contents.uses[1499][badValue ? 3 : 1] = badValue ? QVariant(1e9) : QVariant(QStringLiteral("Verboten"));
    // Set before the import and left in place afterwards. The later import passes because
    // "Verboten" no longer occurs in its file.
    if (!badValue)
        QVERIFY(m_log->refuse(QStringLiteral("INSERT"), QStringLiteral("kfz_Nutzung"), QStringLiteral("Verboten")));
    const QList<QStringList> before = storedRecords();

    const auto result = import(writeFile(contents), true);
    QVERIFY(std::holds_alternative<StoreError>(result));
    const StoreError& error = std::get<StoreError>(result);
    // The clean contents hold 4 records, so the list has 3004 and index 1499 is the one reported
    // as "Datensatz 1500". The 1499 ahead of it are sound, so the failure comes with part of the
    // file already read.
    QCOMPARE(error.kind, badValue ? StoreError::Kind::Field : StoreError::Kind::Engine);
    QVERIFY2(error.message.contains(messagePart), qPrintable(error.message));
    if (badValue) {
        QVERIFY2(error.message.startsWith(QStringLiteral("Ein Nutzungsdatensatz der Datei kann nicht übernommen")),
                 qPrintable(error.message));
        QVERIFY2(error.message.contains(QStringLiteral("es wurde nichts importiert")), qPrintable(error.message));
    }
    QCOMPARE(storedRecords(), before);
    // The vehicles belong to the same all-or-nothing step as the trips, so none may remain.
    QCOMPARE(m_log->count(QStringLiteral("Firmenfahrzeuge")), 0);

    // The connection is usable afterwards: the same file without the fault goes in.
    contents.uses[1499] = use(1599, QStringLiteral("Erlaubt"), 45000.0, 45000.5, 1.0, "B-KF 123");
    QVERIFY(std::holds_alternative<ImportSummary>(import(writeFile(contents), true)));
    QCOMPARE(m_log->count(), 1 + 3004);
}

void tst_importer::reportsProgress() {
    FileContents contents = cleanContents();
    for (int i = 0; i < 2500; ++i)
        contents.uses << use(100 + i, QStringLiteral("Fahrer %1").arg(i), 45000.0, 45000.5, 1.0, "B-KF 123");
    // Uses the Importer directly, since import() offers no way to set a progress function.
    records::Importer importer(m_db);
    QList<qint64> done;
    importer.setProgress([&done](qint64 records, qint64 total) {
        // A failed QCOMPARE returns from the lambda only. The import goes on, but the number is
        // not recorded.
        QCOMPARE(total, 2504);
        done << records;
    });
    QVERIFY(std::holds_alternative<ImportSummary>(importer.run(writeFile(contents))));
    // At least ten reports for 2504 records. This also guarantees that done.last() below has an
    // element to return.
    QVERIFY(done.size() >= 10);
    // Equal neighbours pass, a step backwards does not. The last report has to reach the total.
    QVERIFY(std::is_sorted(done.cbegin(), done.cend()));
    QCOMPARE(done.last(), 2504);
}

// The class is declared in a .cpp file, so the output of moc has to be included here, after the
// class.
KFZ_CORE_TEST_MAIN(tst_importer)
#include "tst_importer.moc"
