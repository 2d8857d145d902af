/*
 * Runs edits, additions and deletions through RecordSet on a seeded log and checks what
 * kfz_Nutzung_Historie holds afterwards. A change and its entry must be stored together, so the
 * tests have either side refused, by bad input, by another connection or by a trigger, and then
 * look for traces of the other. Changes go in through m_db, while results are read back over the
 * separate database that m_log->check() returns. A fixed clock makes the stamps predictable; it is
 * set after the log has started and taken away in cleanup. The last two tests cover a log without
 * the history table and compare the two ways of reading entries.
 */
#include "records/base/Schema.h"
#include "records/dialects/SqliteRows.h"
#include "records/history/HistoryQuery.h"
#include "records/store/FieldFormat.h"
#include "records/store/History.h"
#include "records/store/RecordSet.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <pwd.h>
#include <unistd.h>

#include <QSqlError>
#include <QSqlQuery>

using records::FieldEdit;
using records::RecordSet;
using Kind = records::StoreError::Kind;

namespace {

const QDateTime fixedTime(QDate(2024, 4, 2), QTime(14, 30, 5), Qt::UTC); // stamps are stored in UTC

enum class Operation { Edit, Add, Delete };

// Each entry as one line of texts: change, id, the five fields as the window shows them, time, user.
QList<QStringList> historyOf(records::Database& db) {
    const records::TableSpec& table = records::usageTable();
    QSqlQuery query(db.connection());
    // The result columns are addressed by position below: 0 is the change, 1 the id, 2 to 6 the
    // five fields from columnList(), 7 the time and 8 the user. A further field in the table would
    // move the last two. Sorting by Historie_id gives the order in which the entries were stored.
    const bool ok = query.exec(QStringLiteral("SELECT Aenderung, id, %1, Zeitpunkt, Benutzer FROM "
                                              "kfz_Nutzung_Historie ORDER BY Historie_id")
                                   .arg(table.columnList()));
    // A failed read warns and leaves the list empty, so a test that expects an entry stops at its
    // size check.
    if (!ok)
        qWarning("%s", qPrintable(query.lastError().text()));
    QList<QStringList> rows;
    while (query.next()) {
        QStringList row{query.value(0).toString(), query.value(1).toString()};
        for (int i = 0; i < table.columns.size(); ++i)
            row << records::FieldFormat::display(table.columns[i].type, query.value(i + 2));
        row << records::FieldFormat::display(records::ColumnType::DateTime, query.value(7))
            << query.value(8).toString();
        rows << row;
    }
    return rows;
}

// Every entry of the history with the type and text of each value it holds, read in one of the two ways.
QStringList entriesRead(records::Database& db, records::HistoryQuery::Reading reading) {
    QStringList lines;
    // Without an id the reading covers the whole history. The callback turns an entry into one
    // line, so two readings can be compared as plain string lists and a mismatch shows the texts
    // themselves.
    const auto error = records::HistoryQuery::forEachEntry(
        db, std::nullopt,
        [&lines](const records::HistoryQuery::Entry& entry) {
            QStringList parts{QString::number(entry.historyId), QString::number(entry.id), entry.change,
                              entry.time.toString(Qt::ISODateWithMs), entry.user};
            // The values of the entry come first, then those of the later version it is compared
            // with.
            for (const QVariantList* values : {&entry.values, &entry.after}) {
                // The count goes in front of the values, so an entry without a later version gives
                // a 0 here and cannot be mistaken for one whose values are merely empty.
                parts << QString::number(values->size());
                // The type name is part of the text because the value alone hides it: an integer 5
                // and a real 5.0 both print as "5". The NULL mark likewise keeps NULL apart from
                // an empty text. Passing the three strings to one arg() call replaces them in a
                // single pass, so a "%1" inside a stored text stays as it is.
                for (const QVariant& value : *values)
                    parts << QStringLiteral("%1%2 %3").arg(QString::fromLatin1(value.typeName()),
                                                           value.isNull() ? QStringLiteral(" NULL") : QString(),
                                                           value.toString());
            }
            lines << parts.join(QLatin1Char('|'));
        },
        reading);
    // An error becomes a line of its own, so a reading that breaks off differs from one that ends
    // normally.
    if (error)
        lines << error->message;
    return lines;
}

// Runs one statement directly on the given connection. The failing SQL and the engine's message go
// to the warning, since the QVERIFY around the call sees no more than false.
bool run(QSqlDatabase db, const QString& sql) {
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

} // namespace

// The change history on every engine: an entry for every change, stored with it or not at all.
// The operating system's user of this process.
static QString osUser() {
    // Looks up the effective user id in the password database, so the USER variable has no
    // influence. The entry lies in storage owned by the C library and is copied into the QString
    // before returning; without an entry the result is empty.
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Qt Test calls init() before and cleanup() after each data row, so every row starts with a
// freshly seeded log, and what a row does to its tables or triggers does not reach the next one.
class tst_historylog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void logsEachKindOfChange_data();
    void logsEachKindOfChange();
    void refusedChangeLeavesNoEntry_data();
    void refusedChangeLeavesNoEntry();
    void refusedEntryLeavesNoChange_data();
    void refusedEntryLeavesNoChange();
    void olderLogGetsTheTableOnOpen();
    void bothReadingsGiveTheSameEntries();

private:
    bool isServer() const { return m_log->isServer(); }
    QString expectedUser();
    // Makes the engine refuse `operation` ("INSERT", "DELETE") on `table` with a trigger.
    EngineLog m_log;
    // Refers to the database inside m_log, so m_log has to be declared first, and assigning to
    // m_db replaces the database that m_log itself holds.
    records::Database& m_db = m_log.db();
};

// Data set up here is global in Qt Test: each test function runs once for each of these rows,
// combined with the rows of its own _data function.
void tst_historylog::initTestCase_data() {
    LogFixture::addEngineRows();
}

void tst_historylog::initTestCase() {
    qputenv("USER", "pruefer"); // anyone can set it: the history names the process's real user instead
}

void tst_historylog::init() {
    KFZ_FETCH_ENGINE(engine);
    QVERIFY(m_log.startConnected(engine, EngineLog::Seeded));
    // The clock belongs to the program's History, not to this object, and so it would outlast the
    // test if cleanup did not reset it. With it, an entry's time is shown as 02.04.2024 14:30:05.
    records::History::setClock([] { return fixedTime; });
}

void tst_historylog::cleanup() {
    records::History::setClock({});
    m_log.end();
}

// The login name on SQLite, the database role on the server.
QString tst_historylog::expectedUser() {
    if (!isServer())
        return osUser();
    return m_log->databaseUser();
}

void tst_historylog::logsEachKindOfChange_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("logged"); // the five fields of the entry
    // The test writes "Meier, Anna" and 200 km, yet the entry must hold "Müller, Hans" and 123,5:
    // an edit stores what it replaces.
    QTest::newRow("edit logs the version before")
        << Operation::Edit << "geaendert"
        << QStringList{"Müller, Hans", "05.03.2024 08:15", "05.03.2024 17:40:30", "123,5", "B-KF 123"};
    // The begin is typed as 8.3.2024 9:00 and comes back as 08.03.2024 09:00, which shows that the
    // entry holds the stored value and not the typed text. Fields that were not given are empty.
    QTest::newRow("new record logs what was stored")
        << Operation::Add << "neu" << QStringList{"Neu, Nina", "08.03.2024 09:00", "", "17,5", ""};
    QTest::newRow("deletion logs the last version")
        << Operation::Delete << "geloescht"
        << QStringList{"Müller, Hans", "05.03.2024 08:15", "05.03.2024 17:40:30", "123,5", "B-KF 123"};
}

void tst_historylog::logsEachKindOfChange() {
    QFETCH(Operation, operation);
    QFETCH(QString, change);
    QFETCH(QStringList, logged);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    records::MaybeError error;
    switch (operation) {
    case Operation::Edit:
        // The numbers are positions among the table's fields: 0 is the name, 1 the begin and 3 the
        // kilometres.
        error = set.write({{0, QStringLiteral("Meier, Anna")}, {3, QStringLiteral("200")}});
        break;
    case Operation::Add:
        // addNew() has to come first: it makes the following update() store a new record, while
        // update() without it changes the current one.
        set.addNew();
        error = set.update(
            {{0, QStringLiteral("Neu, Nina")}, {1, QStringLiteral("8.3.2024 9:00")}, {3, QStringLiteral("17,5")}});
        break;
    case Operation::Delete:
        error = set.deleteCurrent();
        break;
    }
    // The message is read only when there is an error, because dereferencing an empty optional is
    // undefined.
    QVERIFY2(!error, error ? qPrintable(error->message) : "");
    // Read after the change on purpose. A new record has its id only now, and after a deletion the
    // set still has to name the record that went, as its entry carries that id.
    const QString id = QString::number(*set.currentId());
    // Nine texts in the order historyOf() builds them. The edit, for instance, gives "geaendert",
    // the id, the five old fields, "02.04.2024 14:30:05" and the user.
    const QStringList expected = QStringList{change, id} + logged + QStringList{"02.04.2024 14:30:05", expectedUser()};
    const auto history = historyOf(m_log->check());
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first(), expected);
}

void tst_historylog::refusedChangeLeavesNoEntry_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("otherChange"); // run by another connection between read and write
    QTest::addColumn<QString>("refused");     // trigger: the engine refuses this on kfz_Nutzung
    QTest::addColumn<QString>("kmText");
    QTest::addColumn<Kind>("kind");
    // A text that is no number is refused as a field error, before the question of an entry
    // arises.
    QTest::newRow("edit with bad km") << Operation::Edit << ""
                                      << ""
                                      << "zwölf" << Kind::Field;
    // The decimal sign is the comma, as in 17,5 above, so "1.5" is refused as well.
    QTest::newRow("new record with bad km") << Operation::Add << ""
                                            << ""
                                            << "1.5" << Kind::Field;
    // The record was read with 123,5 km and now holds 99, so the edit must report a conflict
    // instead of overwriting the other value.
    QTest::newRow("edit after another's change")
        << Operation::Edit << "UPDATE kfz_Nutzung SET km = 99 WHERE Mitarbeiter = 'Müller, Hans'"
        << ""
        << "200" << Kind::Conflict;
    QTest::newRow("edit after another's deletion")
        << Operation::Edit << "DELETE FROM kfz_Nutzung WHERE Mitarbeiter = 'Müller, Hans'"
        << ""
        << "200" << Kind::Gone;
    QTest::newRow("deletion after another's deletion")
        << Operation::Delete << "DELETE FROM kfz_Nutzung WHERE Mitarbeiter = 'Müller, Hans'"
        << ""
        << "" << Kind::Gone;
    // A trigger refuses the statement itself. The record was read correctly and nobody else
    // changed it, so the error has to come from the engine.
    QTest::newRow("deletion refused by the engine") << Operation::Delete << ""
                                                    << "DELETE"
                                                    << "" << Kind::Engine;
    QTest::newRow("edit refused by the engine") << Operation::Edit << ""
                                                << "UPDATE"
                                                << "200" << Kind::Engine;
}

void tst_historylog::refusedChangeLeavesNoEntry() {
    QFETCH(Operation, operation);
    QFETCH(QString, otherChange);
    QFETCH(QString, refused);
    QFETCH(QString, kmText);
    QFETCH(Kind, kind);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    // Must run after open(): the set then still holds the version it read earlier, which is what
    // makes the change a conflict or finds the record gone.
    if (!otherChange.isEmpty())
        QVERIFY(m_log->exec(otherChange));
    if (!refused.isEmpty())
        QVERIFY(m_log->refuse(refused, QStringLiteral("kfz_Nutzung")));
    // Taken after the other connection's change, because that change is meant to stay; only the
    // refused one must leave nothing behind. Where the other connection deleted the first record,
    // these are the two that followed it.
    const QList<QStringList> before{m_log->shown(m_log->ids().value(0)), m_log->shown(m_log->ids().value(1))};

    records::MaybeError error;
    if (operation == Operation::Delete) {
        error = set.deleteCurrent();
    } else {
        if (operation == Operation::Add)
            set.addNew();
        // The name is valid even where the kilometres are not. It must not be stored either, which
        // the comparison with the earlier texts shows for an edit.
        error = set.update({{0, QStringLiteral("Meier, Anna")}, {3, kmText}});
    }
    QVERIFY(error);
    QCOMPARE(error->kind, kind);
    QCOMPARE(historyOf(m_log->check()), QList<QStringList>());
    QCOMPARE((QList<QStringList>{m_log->shown(m_log->ids().value(0)), m_log->shown(m_log->ids().value(1))}), before);
}

void tst_historylog::refusedEntryLeavesNoChange_data() {
    QTest::addColumn<Operation>("operation");
    QTest::newRow("edit") << Operation::Edit;
    QTest::newRow("new record") << Operation::Add;
    QTest::newRow("deletion") << Operation::Delete;
}

void tst_historylog::refusedEntryLeavesNoChange() {
    QFETCH(Operation, operation);
    // The trigger sits on the history table, so the record's own statement would succeed. When its
    // entry fails, the change already made has to be undone with it.
    QVERIFY(m_log->refuse(QStringLiteral("INSERT"), QStringLiteral("kfz_Nutzung_Historie")));
    const QList<qint64> ids = m_log->ids();
    const QStringList first = m_log->shown(ids.first());
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));

    records::MaybeError error;
    switch (operation) {
    case Operation::Edit:
        error = set.write({{0, QStringLiteral("Meier, Anna")}});
        break;
    case Operation::Add:
        set.addNew();
        error = set.update({{0, QStringLiteral("Neu, Nina")}});
        break;
    case Operation::Delete:
        error = set.deleteCurrent();
        break;
    }
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Engine);
    // The message must say that it was the history that failed, since the record itself gave no
    // reason for a refusal.
    QVERIFY2(error->message.contains(QStringLiteral("Änderungshistorie")), qPrintable(error->message));
    // The list of ids reveals an addition that stayed or a deletion that went through; the texts
    // of the first record reveal an edit.
    QCOMPARE(m_log->ids(), ids);
    QCOMPARE(m_log->shown(ids.first()), first);
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 0);
}

void tst_historylog::olderLogGetsTheTableOnOpen() {
    // The order matters here: the program's database is given up first, the table is dropped over
    // the other connection, and only then is the log opened again, so that open() meets a log
    // without a history table.
    m_db = records::Database();
    QVERIFY(run(m_log->check().connection(), QStringLiteral("DROP TABLE kfz_Nutzung_Historie")));
    m_db = records::Database::open(m_log->location());
    QVERIFY2(m_db.isOpen(), m_db.openError() ? qPrintable(m_db.openError()->message) : "");
    // The three seeded records must survive the creation of the table.
    QCOMPARE(m_log->count(), 3);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    // A deletion needs its entry to succeed, so this also proves that the new table can be written
    // to.
    QVERIFY(!set.deleteCurrent());
    const auto history = historyOf(m_log->check());
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().first(), QStringLiteral("geloescht"));
}

// SQLite's rows read through the engine's own interface give what Qt's driver gives: each kind of entry,
// an edit with a later version and one compared with the record as it stands, numbers stored as integers
// and as reals, NULLs, and what another program may store in a SQLite log (texts that are no UTF-8, a
// stamp in another form or none).
void tst_historylog::bothReadingsGiveTheSameEntries() {
    // The dialect wraps the placeholder in whatever its engine needs to take a text as a date and
    // time. The result replaces each %1 in the statements below, while the number of bound values
    // stays the same.
    const QString date = m_db.dialect().value(records::ColumnType::DateTime, QStringLiteral("?"));
    const QString use =
        QStringLiteral("INSERT INTO kfz_Nutzung (id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz) VALUES "
                       "(?, ?, %1, %1, ?, ?)")
            .arg(date);
    // 901 and 902 exist as records and so can serve as the version after their last edit. 903 gets
    // entries but no record.
    QVERIFY(m_log->exec(use, {901, "Meier, Anna", "2024-03-05 08:15:00", QVariant(), 5, "B-KF 123"}));
    QVERIFY(
        m_log->exec(use, {902, "Zeile 1\nZeile 2", "2024-03-05 08:15:00", "2024-03-05 09:00:00", 12.5, QVariant()}));
    const QString entry = QStringLiteral("INSERT INTO kfz_Nutzung_Historie (id, Mitarbeiter, Nutzung_Beginn, "
                                         "Nutzung_Ende, km, kfz, Aenderung, Zeitpunkt, Benutzer) VALUES "
                                         "(?, ?, %1, %1, ?, ?, ?, %1, ?)")
                              .arg(date);
    const QString begin = QStringLiteral("2024-03-05 08:15:00");
    // The order of these rows is the order of the changes. The first edit of 901 has a later entry
    // for 901 to be compared with; the second has none, so the record as it stands, "Meier, Anna"
    // with 5 km, takes that place. The edit of 903 is followed by its deletion.
    const QList<QVariantList> entries{
        {901, "Meier, Anna", begin, QVariant(), 4.5, "B-KF 123", "neu", "2024-04-01 09:00:00", "anna"},
        {901, "Meier, Anna", begin, QVariant(), 4.5, "M-AB 9", "geaendert", "2024-04-02 09:00:00", "anna"},
        {901, "Müller, Hans", begin, "2024-03-05 09:00:00", 5.0, "B-KF 123", "geaendert", "2024-04-03 09:00:00", "bö"},
        {902, "Zeile 1\nZeile 2", begin, "2024-03-05 09:00:00", 12.5, "B-KF 123", "geaendert", "2024-04-04 09:00:00",
         "anna"},
        {903, "Weg, Willi", begin, QVariant(), 1, QVariant(), "geaendert", "2024-04-05 09:00:00", "anna"},
        {903, "Weg, Willi", begin, QVariant(), 2, QVariant(), "geloescht", "2024-04-06 09:00:00", "anna"},
        {902, "Zeile 1\nZeile 2", begin, QVariant(), 12.5, QVariant(), "wiederhergestellt", "2024-04-07 09:00:00",
         "anna"},
    };
    for (const QVariantList& values : entries)
        QVERIFY(m_log->exec(entry, values));
    if (!isServer()) {
        // SQLite lets a column hold values of another type than declared, which the servers' typed
        // columns do not allow. These two rows put a text into km, a blob into kfz, and text that
        // is no date into date columns. Casting a blob to TEXT keeps its bytes unchanged.
        QVERIFY(m_log->exec(QStringLiteral(
            "INSERT INTO kfz_Nutzung_Historie (id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz, Aenderung, "
            "Zeitpunkt, Benutzer) VALUES (902, CAST(X'42FF2DC0AFEDA080F0908080E282' AS TEXT), 'irgendwann', "
            "'2024-03-05T09:00', '7', "
            "X'00FF', 'geaendert', '2024-03-31T01:30', CAST(X'C3' AS TEXT)), (902, 'x', NULL, NULL, NULL, NULL, "
            "'umbenannt', 'kein Datum', '')")));
    }
    records::Database& db = m_log->check();
    // On SQLite the fastest reading is the engine's own, on servers Qt's.
    QCOMPARE(records::SqliteRows::handleOf(db.connection()) != nullptr, !isServer());
    const QStringList throughQt = entriesRead(db, records::HistoryQuery::Reading::ThroughQt);
    // Seven entries, and nine on SQLite with the two added above. Without this check two readings
    // that fail in the same way would count as equal.
    QCOMPARE(throughQt.size(), entries.size() + (isServer() ? 0 : 2));
    QCOMPARE(entriesRead(db, records::HistoryQuery::Reading::Fastest), throughQt);
}

// The class with Q_OBJECT is defined in a .cpp file, so the code that moc generates for it has to
// be included after the class.
KFZ_CORE_TEST_MAIN(tst_historylog)
#include "tst_historylog.moc"
