/*
 * Runs RecordSet through moving, editing, adding and deleting on a real log, and checks the
 * outcome over a second connection. Before each case init() starts a log with three seeded
 * records; the record set works on `m_db`, while calls through `m_log->` play another desk or read
 * back what is stored. RecordSet reports failure through an optional error, so `!set.move…()` and
 * its like mean success. The last cases disturb a write on purpose: a script loses the answer
 * around the commit, and a second thread forces a deadlock. There the number of history entries
 * shows whether a change was stored once or twice.
 */
#include "records/store/FieldFormat.h"
#include "records/store/RecordSet.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QSqlError>
#include <QSqlQuery>

#include <QSqlError>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using records::FieldEdit;
using records::MaybeError;
using records::RecordSet;
using records::StoreError;
using Kind = records::StoreError::Kind;

// Lets WritePoint be a column of a test table. The macro specialises a template of Qt's, so it has
// to stand outside every namespace.
Q_DECLARE_METATYPE(records::WritePoint)

namespace {

// The current record as the window shows it.
QStringList shownBy(const RecordSet& set) {
    // Values and columns are paired by index, and the result has the form of `m_log->shown(id)`,
    // so the two lists can be compared directly.
    QStringList texts;
    for (int i = 0; i < set.values().size(); ++i)
        texts << records::FieldFormat::display(set.table().columns.at(i).type, set.values().at(i));
    return texts;
}

} // namespace

// The record store over every engine: each case runs on SQLite, PostgreSQL and MariaDB.
class tst_recordset : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void emptyLogStandsBeforeFirst();
    void movesAndStaysAtTheEnds();
    void writesOnlyFlaggedFields();
    void writesAllOrNothing();
    void refusesWhenSomeoneElseChangedTheField();
    void keepsWhatSomeoneElseChangedElsewhere();
    void refusesWriteToRecordDeletedMeanwhile();
    void storesNewRecordWithFlaggedFieldsOnly();
    void dropsNewRecordThatWasNotStored();
    void addsToEmptyLog();
    void deletesThenLastIsCurrent();
    void deletingTheOnlyRecordLeavesEmptyLog();
    void deletingWhatIsGoneIsReported();
    void requerySeesOthersChanges();
    void storesTextsExactly_data();
    void storesTextsExactly();
    void storesDatesExactly_data();
    void storesDatesExactly();
    void lockedRecordIsRefusedNotWaitedFor();
    void newRecordNeverTakesADeletedRecordsId();
    void lostAnswerIsSettledByReading_data();
    void lostAnswerIsSettledByReading();
    void lostAnswerThatReadingCannotSettleIsReported_data();
    void lostAnswerThatReadingCannotSettleIsReported();
    void deadlockedWriteIsSentAgain();

private:
    EngineLog m_log;
    // Refers to the database inside `m_log`, so it must be declared after it, and assigning to it
    // replaces the connection that `m_log` holds.
    records::Database& m_db = m_log.db();
    QString m_engine;
};

void tst_recordset::initTestCase_data() {
    // Rows added here are global to the class: Qt Test repeats init(), the case and cleanup() for
    // each of them.
    LogFixture::addEngineRows();
}

void tst_recordset::init() {
    KFZ_FETCH_ENGINE(engine);
    m_engine = engine;
    // The seeded log has three records, Müller, Hans first and Weiß, Jürgen last. The ids, counts
    // and texts expected below rest on that.
    QVERIFY(m_log.startConnected(engine, EngineLog::Seeded));
}

void tst_recordset::cleanup() {
    m_log.end();
}

void tst_recordset::emptyLogStandsBeforeFirst() {
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung")));
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(set.BOF());
    // Moving in an empty log is no error; the set just stays before the first record.
    QVERIFY(!set.moveNext());
    QVERIFY(!set.moveLast());
    QVERIFY(!set.movePrevious());
    QVERIFY(set.BOF());
    // Without a record there is still one value per field to ask for, and it is NULL.
    QVERIFY(set.values().at(0).isNull());
}

void tst_recordset::movesAndStaysAtTheEnds() {
    const QList<qint64> ids = m_log->ids();
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QCOMPARE(set.currentId(), ids[0]);
    QCOMPARE(set.values().at(0).toString(), QStringLiteral("Müller, Hans"));
    // Running into an end is no error either: the current record stays the same. Callers tell by
    // the id, not by the result, whether they moved.
    QVERIFY(!set.movePrevious());
    QCOMPARE(set.currentId(), ids[0]);
    QVERIFY(!set.moveNext());
    QVERIFY(!set.moveNext());
    QCOMPARE(set.currentId(), ids[2]);
    QVERIFY(!set.moveNext());
    QCOMPARE(set.currentId(), ids[2]);
    QCOMPARE(set.values().at(0).toString(), QStringLiteral("Weiß, Jürgen"));
    QVERIFY(!set.moveFirst());
    QCOMPARE(set.currentId(), ids[0]);
    QVERIFY(!set.moveLast());
    QCOMPARE(set.currentId(), ids[2]);
    QVERIFY(!set.movePrevious());
    QCOMPARE(set.currentId(), ids[1]);
}

void tst_recordset::writesOnlyFlaggedFields() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();
    // Each edit is a column index and the text as typed. Columns 1, 2 and 4 are not listed and
    // must keep their values, while 1.000,25 is read with its grouping dot and shown as 1000,25.
    const auto error = set.write({{0, QStringLiteral("Meier, Anna")}, {3, QStringLiteral("1.000,25")}});
    // The description may be evaluated even when the check holds, so a missing error must not be
    // dereferenced for it.
    QVERIFY2(!error, error ? qPrintable(error->message) : "");
    QCOMPARE(m_log->shown(id),
             (QStringList{"Meier, Anna", "05.03.2024 08:15", "05.03.2024 17:40:30", "1000,25", "B-KF 123"}));
    // What the record set holds afterwards, whether read back with the change or not, is what is stored.
    QCOMPARE(shownBy(set), m_log->shown(id));
}

void tst_recordset::writesAllOrNothing() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();
    const QStringList before = m_log->shown(id);
    // One good field and two bad ones: the name could be stored, but a single bad field holds back
    // the whole write.
    const auto error =
        set.write({{0, QStringLiteral("Neu")}, {1, QStringLiteral("31.02.2024")}, {3, QStringLiteral("abc")}});
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Field);
    // The error points at the first bad column, 1, while its message names both, so the user can
    // correct them in one go.
    QCOMPARE(error->column, 1);
    QVERIFY2(error->message.contains(QStringLiteral("Kilometer")), qPrintable(error->message));
    QVERIFY2(error->message.contains(QStringLiteral("Nutzung vom")), qPrintable(error->message));
    QCOMPARE(m_log->shown(id), before);
}

void tst_recordset::refusesWhenSomeoneElseChangedTheField() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();
    // The change comes after open(), so the set still holds 123,5 while the log has 99. Writing
    // 200 would silently overwrite a value this user has never seen.
    QVERIFY(m_log->exec(QStringLiteral("UPDATE kfz_Nutzung SET km = 99 WHERE id = ?"), {id}));
    const auto error = set.write({{3, QStringLiteral("200")}});
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Conflict);
    QVERIFY2(error->message.contains(QStringLiteral("anderen Benutzer geändert")), qPrintable(error->message));
    QCOMPARE(m_log->shown(id).at(3), QStringLiteral("99"));
}

void tst_recordset::keepsWhatSomeoneElseChangedElsewhere() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();
    QVERIFY(m_log->exec(QStringLiteral("UPDATE kfz_Nutzung SET kfz = 'HH-X 1' WHERE id = ?"), {id}));
    // Only the fields being written are compared with what was read. The vehicle changed by the
    // other desk is not among them, so there is no conflict, and HH-X 1 stays because the write
    // does not send back the old B-KF 123.
    QVERIFY(!set.write({{0, QStringLiteral("Meier")}, {1, QStringLiteral("01.04.2024 09:00")}}));
    QCOMPARE(m_log->shown(id), (QStringList{"Meier", "01.04.2024 09:00", "05.03.2024 17:40:30", "123,5", "HH-X 1"}));
}

void tst_recordset::refusesWriteToRecordDeletedMeanwhile() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung WHERE id = ?"), {*set.currentId()}));
    const auto error = set.write({{0, QStringLiteral("Meier")}});
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Gone);
    // The two other records are all that is left: the refused write did not insert the deleted one
    // again.
    QCOMPARE(m_log->count(), 2);
}

void tst_recordset::storesNewRecordWithFlaggedFieldsOnly() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    set.addNew();
    QVERIFY(set.isAdding());
    const auto error = set.update({{0, QStringLiteral("Neu, Nina")}, {3, QStringLiteral("17,5")}});
    QVERIFY2(!error, error ? qPrintable(error->message) : "");
    QVERIFY(!set.isAdding());
    QCOMPARE(m_log->count(), 4);
    // New records get the highest id, so the last one is the record just stored, and the set must
    // stand on it.
    const qint64 id = m_log->ids().last();
    QCOMPARE(set.currentId(), id);
    QCOMPARE(m_log->shown(id), (QStringList{"Neu, Nina", "", "", "17,5", ""}));
    QCOMPARE(shownBy(set), m_log->shown(id));
    // The list above shows an empty string for NULL and for an empty text alike. This query tells
    // them apart: fields that were not flagged must be NULL, and only the new record has all three
    // so.
    QSqlQuery nulls(m_log->check().connection());
    QVERIFY(nulls.exec(QStringLiteral("SELECT COUNT(*) FROM kfz_Nutzung WHERE Nutzung_Beginn IS NULL AND "
                                      "Nutzung_Ende IS NULL AND kfz IS NULL")));
    QVERIFY(nulls.next());
    QCOMPARE(nulls.value(0).toInt(), 1);
}

void tst_recordset::dropsNewRecordThatWasNotStored() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(!set.moveNext());
    const auto before = set.currentId();
    set.addNew();
    // Requerying while adding abandons the new record and returns to the one that was current
    // before addNew(), here the second.
    QVERIFY(!set.requery());
    QVERIFY(!set.isAdding());
    QCOMPARE(set.currentId(), before);
    QCOMPARE(m_log->count(), 3);
}

void tst_recordset::addsToEmptyLog() {
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung")));
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    set.addNew();
    // A new record with no flagged field is still stored, with every field NULL.
    QVERIFY(!set.update({}));
    QCOMPARE(m_log->count(), 1);
    QVERIFY(!set.BOF());
}

void tst_recordset::deletesThenLastIsCurrent() {
    const QList<qint64> ids = m_log->ids();
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(!set.deleteCurrent());
    // The case moves explicitly after deleting, and expects the last remaining record, not the
    // neighbour of the deleted one.
    QVERIFY(!set.moveLast());
    QCOMPARE(set.currentId(), ids[2]);
    QCOMPARE(m_log->ids(), (QList<qint64>{ids[1], ids[2]}));
}

void tst_recordset::deletingTheOnlyRecordLeavesEmptyLog() {
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung WHERE Mitarbeiter <> 'Müller, Hans'")));
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(!set.deleteCurrent());
    // With the last record gone the move succeeds without finding one, and the set is back in the
    // state of an empty log.
    QVERIFY(!set.moveLast());
    QVERIFY(set.BOF());
    QCOMPARE(m_log->count(), 0);
}

void tst_recordset::deletingWhatIsGoneIsReported() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung WHERE id = ?"), {*set.currentId()}));
    // Deleting a record that is already gone is reported and not taken for a success, so the user
    // learns that someone else was first.
    const auto error = set.deleteCurrent();
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Gone);
    QVERIFY2(error->message.contains(QStringLiteral("gelöscht")), qPrintable(error->message));
}

void tst_recordset::requerySeesOthersChanges() {
    const QList<qint64> ids = m_log->ids();
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(m_log->exec(QStringLiteral("UPDATE kfz_Nutzung SET Mitarbeiter = 'Anders' WHERE id = ?"), {ids[0]}));
    // Requerying keeps to the same record and reads its values anew.
    QVERIFY(!set.requery());
    QCOMPARE(set.values().at(0).toString(), QStringLiteral("Anders"));

    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung WHERE id = ?"), {ids[0]}));
    // Now the current record itself is gone, and the set moves on to the one that followed it.
    QVERIFY(!set.requery());
    QCOMPARE(set.currentId(), ids[1]);

    const qint64 added = m_log->addUse(QStringLiteral("Von drüben"), {}, {}, {}, {});
    // No requery in between: moving to the end must look at the log as it is now, not at a list of
    // ids read when the set was opened.
    QVERIFY(!set.moveLast());
    QCOMPARE(set.currentId(), added);
}

void tst_recordset::storesTextsExactly_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("10,000 characters") << QString(10000, QLatin1Char('x'));
    // Pasted into the statement, the quote would end the literal and the rest would run as SQL.
    // The text must come back unchanged, with all three records still there.
    QTest::newRow("quotes and SQL") << QStringLiteral("O'Brien \"Bob\" '); DROP TABLE kfz_Nutzung;--");
    // An emoji takes four bytes in UTF-8, which MariaDB's three-byte utf8 character set cannot
    // hold.
    QTest::newRow("umlauts and emoji") << QStringLiteral("Jürgen Weiß-Öztürk 🚗💨");
    QTest::newRow("leading and trailing blanks") << QStringLiteral("  Anna  ");
}

void tst_recordset::storesTextsExactly() {
    QFETCH(QString, text);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();
    QVERIFY(!set.write({{0, text}, {4, text}}));
    QCOMPARE(m_log->count(), 3);
    const QStringList shown = m_log->shown(id);
    QCOMPARE(shown.at(0), text);
    QCOMPARE(shown.at(4), text);
}

// On every server version the suite runs against: a date goes in and comes out as typed, and the engine
// holds it as that clock time, whatever its driver makes of a typed date.
void tst_recordset::storesDatesExactly_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("stored"); // as the engine itself writes the value out
    QTest::newRow("no seconds") << "05.03.2024 08:15"
                                << "05.03.2024 08:15"
                                << "2024-03-05 08:15:00";
    QTest::newRow("seconds") << "05.03.2024 17:40:30"
                             << "05.03.2024 17:40:30"
                             << "2024-03-05 17:40:30";
    QTest::newRow("midnight, as a date alone") << "01.01.2025"
                                               << "01.01.2025 00:00"
                                               << "2025-01-01 00:00:00";
    // This clock time does not exist in Central European time. Handled as local time on its way
    // through a driver, it would come back an hour off.
    QTest::newRow("hour skipped in spring") << "31.03.2024 02:30"
                                            << "31.03.2024 02:30"
                                            << "2024-03-31 02:30:00";
    QTest::newRow("last second of a leap day") << "29.02.2024 23:59:59"
                                               << "29.02.2024 23:59:59"
                                               << "2024-02-29 23:59:59";
    QTest::newRow("last day") << "31.12.9999 23:59"
                              << "31.12.9999 23:59"
                              << "9999-12-31 23:59:00";
}

void tst_recordset::storesDatesExactly() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();
    QVERIFY(!set.write({{1, typed}, {2, typed}}));
    // The written record is checked three ways: as this set holds it, as the second connection
    // shows it, and as a newly opened set reads it.
    QCOMPARE(shownBy(set).mid(1, 2), (QStringList{shown, shown}));
    QCOMPARE(m_log->shown(id).mid(1, 2), (QStringList{shown, shown}));

    RecordSet other(records::usageTable());
    QVERIFY(!other.open(m_db));
    // Three steps are enough for three records. The limit is needed because moveNext() at the end
    // stays put without an error, so a missing id would keep the loop going for good.
    for (int step = 0; step < 3 && other.currentId() != id; ++step)
        QVERIFY(!other.moveNext());
    QCOMPARE(other.currentId(), id);
    QCOMPARE(shownBy(other).mid(1, 2), (QStringList{shown, shown}));

    // The servers turn the date into text themselves, which keeps the driver's own date conversion
    // out of the comparison. SQLite has no date type, and the column is read as it stands.
    const QString asText = m_engine == QLatin1String("postgresql") ? QStringLiteral("CAST(Nutzung_Beginn AS TEXT)")
                           : m_engine == QLatin1String("mariadb")  ? QStringLiteral("CAST(Nutzung_Beginn AS CHAR)")
                                                                   : QStringLiteral("Nutzung_Beginn");
    QSqlQuery query(m_log->check().connection());
    QVERIFY2(query.exec(QStringLiteral("SELECT %1 FROM kfz_Nutzung WHERE id = %2").arg(asText).arg(id)),
             qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), stored);
}

// Opens a connection of its own through `m_db`, because the lock wait is set on opening. The write
// is then tried twice with the same set: while the record is held, and after it is released.
void tst_recordset::lockedRecordIsRefusedNotWaitedFor() {
    // A short wait: what matters is that the write is refused once it is over.
    m_db = records::Database::open(m_log->location(), {std::chrono::milliseconds(100)});
    QVERIFY(m_db.isOpen());
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();
    const QStringList before = m_log->shown(id);

    // Another desk holds the record (SQLite: the whole file) in an open transaction.
    QSqlDatabase other = m_log->check().connection();
    // `other` is a handle to the connection that `m_log->exec` uses, so the update below runs
    // inside this transaction and its lock lasts until the rollback.
    QVERIFY(other.transaction());
    // Setting a field to itself takes the lock without changing the record, so the later
    // comparison with `before` is not disturbed.
    QVERIFY(m_log->exec(QStringLiteral("UPDATE kfz_Nutzung SET kfz = kfz WHERE id = ?"), {id}));

    const auto error = set.write({{0, QStringLiteral("Warte nicht")}});
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Locked);
    QVERIFY2(error->message.contains(QStringLiteral("gesperrt")), qPrintable(error->message));
    QVERIFY(other.rollback());
    QCOMPARE(m_log->shown(id), before);
    // A refused write leaves the set usable: the same record can be written as soon as the lock is
    // gone, without opening it again.
    QVERIFY(!set.write({{0, QStringLiteral("Jetzt")}}));
}

void tst_recordset::newRecordNeverTakesADeletedRecordsId() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    // The last record is the one that matters: a plain SQLite rowid is the highest existing id
    // plus one, so the id of a deleted last record would be given out again.
    QVERIFY(!set.moveLast());
    const qint64 deleted = *set.currentId();
    QVERIFY(!set.deleteCurrent());
    set.addNew();
    QVERIFY(!set.update({{0, QStringLiteral("Nachfolger")}}));
    QVERIFY(*set.currentId() > deleted);
    // The deleted record's history stays its own.
    QSqlQuery history(m_log->check().connection());
    history.prepare(QStringLiteral("SELECT COUNT(*) FROM kfz_Nutzung_Historie WHERE id = ?"));
    history.addBindValue(deleted);
    QVERIFY(history.exec() && history.next());
    // The one entry is the deletion. Storing a new record writes an entry as well, so a reused id
    // would show two here.
    QCOMPARE(history.value(0).toInt(), 1);
}

namespace {

// Loses the answer at `point` of the next change, once; `then` runs there first.
records::AnswerScript loseOnce(records::WritePoint point, std::function<void()> then = {}) {
    // The script is copied into a std::function, so the flag is shared between the copies; a flag
    // held by value would also be constant inside the lambda.
    auto armed = std::make_shared<bool>(true);
    return [=](records::WritePoint at) {
        // Any other point, and the same point on a second try, is passed through, so a repeated
        // change can succeed.
        if (at != point || !*armed)
            return records::ScriptedAnswer::Carry;
        *armed = false;
        // An empty std::function throws when it is called, hence the check. At AfterCommit the
        // change is already stored when `then` runs, so `then` can alter it before the store looks
        // for it.
        if (then)
            then();
        return records::ScriptedAnswer::LoseAnswer;
    };
}

} // namespace

void tst_recordset::lostAnswerIsSettledByReading_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<records::WritePoint>("point");
    // Three kinds of change at two points give six rows per engine. Before the commit the change
    // has to be sent again, after it the change has to be found; the test expects the same result
    // for both.
    for (const char* change : {"edit", "new", "delete"}) {
        QTest::addRow("%s, lost before the commit", change) << change << records::WritePoint::BeforeCommit;
        QTest::addRow("%s, lost after the commit", change) << change << records::WritePoint::AfterCommit;
    }
}

// A change whose answer was lost is looked for: kept once it is found, sent once more when the record
// still holds what was read. Either way the user hears nothing, and it is stored exactly once.
void tst_recordset::lostAnswerIsSettledByReading() {
    QFETCH(QString, change);
    QFETCH(records::WritePoint, point);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();
    // Installed after open(), so that the script meets only the change under test.
    set.setAnswersForTests(loseOnce(point));
    MaybeError error;
    if (change == QLatin1String("edit")) {
        error = set.write({{0, QStringLiteral("Einmal")}, {3, QStringLiteral("7,5")}});
    } else if (change == QLatin1String("new")) {
        set.addNew();
        error = set.update({{0, QStringLiteral("Einmal")}, {3, QStringLiteral("7,5")}});
    } else {
        error = set.deleteCurrent();
    }
    QVERIFY2(!error, error ? qPrintable(error->message) : "");
    QCOMPARE(m_log->count(), change == QLatin1String("new") ? 4 : change == QLatin1String("delete") ? 2 : 3);
    // The record count alone would not reveal an edit that was stored twice. Every stored change
    // adds one history entry, so a second one would mean that the change was repeated although it
    // had arrived.
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 1);
    if (change == QLatin1String("delete"))
        return;
    QVERIFY(!set.isAdding());
    // An edit stays on its record, while a new record must have made its own id current, even when
    // its answer was lost.
    QVERIFY(change == QLatin1String("new") ? *set.currentId() != id : *set.currentId() == id);
    const QStringList shown = m_log->shown(*set.currentId());
    QCOMPARE(shown.at(0), QStringLiteral("Einmal"));
    QCOMPARE(shown.at(3), QStringLiteral("7,5"));
    QCOMPARE(shownBy(set), shown);
}

// After a lost answer another desk changed the record: it holds neither what was sent nor what was read.
void tst_recordset::lostAnswerThatReadingCannotSettleIsReported_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("changed by another desk") << "UPDATE kfz_Nutzung SET Mitarbeiter = 'Drüben' WHERE id = ?";
    QTest::newRow("deleted by another desk") << "DELETE FROM kfz_Nutzung WHERE id = ?";
}

// When the record holds neither what was sent nor what was read, nothing is sent again, and the message
// says that the change may be stored, never that it is not.
void tst_recordset::lostAnswerThatReadingCannotSettleIsReported() {
    QFETCH(QString, meanwhile);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();
    // The result of the other desk's statement is kept and checked later, because a QVERIFY inside
    // the lambda would leave only the lambda and not the test.
    bool other = false;
    set.setAnswersForTests(loseOnce(records::WritePoint::AfterCommit, [&] { other = m_log->exec(meanwhile, {id}); }));
    const auto error = set.write({{0, QStringLiteral("Meins")}});
    QVERIFY(other);
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::MaybeStored);
    QVERIFY2(error->message.contains(QStringLiteral("kann gespeichert sein")), qPrintable(error->message));
    QVERIFY2(!error->message.contains(QStringLiteral("nicht gespeichert")), qPrintable(error->message));
    // The entry belongs to this desk's write, since the other desk's plain statement adds none. A
    // write sent again would add a second.
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 1);
}

namespace {

// Another desk that holds a vehicle, waits until this desk waits for it, and then asks for the record
// this desk holds: a deadlock, which the engine ends by rolling this desk's write back (PostgreSQL: the
// desk that waited first; MariaDB: the lighter transaction, so the other desk adds some weight first).
struct OtherDesk {
    QString location;
    qint64 vehicle = 0;
    qint64 record = 0;
    // Shared between two threads: the test waits for `holds` before it writes, and reads
    // `gotRecord` once the thread has ended.
    std::atomic<bool> holds{false};
    std::atomic<bool> gotRecord{false};

    void run() {
        // Opened inside the thread, because Qt allows a database connection to be used only from
        // the thread that created it.
        records::Database db = records::Database::open(location);
        QSqlDatabase connection = db.connection();
        const bool maria = connection.driverName() == QLatin1String("QMYSQL");
        const auto exec = [&](const QString& sql, const QVariantList& values = {}) {
            QSqlQuery query(connection);
            query.prepare(sql);
            for (const QVariant& value : values)
                query.addBindValue(value);
            return query.exec();
        };
        if (!connection.transaction())
            return;
        // Skipped on PostgreSQL by the loop condition. InnoDB rolls back the transaction that
        // changed fewer rows, and these 40 inserts make sure that it is not this one; the rollback
        // at the end removes them.
        for (int i = 0; maria && i < 40; ++i)
            exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES (?)"),
                 {QStringLiteral("LAST-%1").arg(i)});
        exec(QStringLiteral("SELECT id FROM Firmenfahrzeuge WHERE id = ? FOR UPDATE"), {vehicle});
        // Set only after the vehicle is locked. If the test wrote any earlier, it could get
        // through before there was anything to wait for.
        holds = true;
        // Counts sessions of this database that are waiting. MariaDB's process list shows the
        // running statement, so the pattern must match the beginning of the trigger's UPDATE;
        // PostgreSQL lists locks that are not granted.
        const QString waiting =
            maria ? QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE db = DATABASE() "
                                   "AND id <> CONNECTION_ID() AND info LIKE 'UPDATE Firmenfahrzeuge%'")
                  : QStringLiteral("SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                                   "WHERE NOT l.granted AND a.datname = current_database()");
        // Polls for about five seconds at most, 500 times 10 ms, so the thread ends even if nobody
        // comes to wait.
        for (int tries = 0; tries < 500; ++tries) {
            QSqlQuery count(connection);
            if (count.exec(waiting) && count.next() && count.value(0).toInt() > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Closes the circle: this desk holds the vehicle and asks for the record, the other holds
        // the record and asks for the vehicle. The statement succeeds only after the engine has
        // rolled the other one back.
        gotRecord = exec(QStringLiteral("SELECT id FROM kfz_Nutzung WHERE id = ? FOR UPDATE"), {record});
        // Releases both locks, so that the second try of the write finds the vehicle free.
        connection.rollback();
    }
};

} // namespace

// A write that a deadlock rolled back is known not to be stored: it is sent again after a short pause,
// and the user hears nothing of it.
void tst_recordset::deadlockedWriteIsSentAgain() {
    if (!m_log->isServer())
        QSKIP("one writer at a time: a SQLite log cannot deadlock");
    const bool maria = m_db.dialect().driverName() == QLatin1String("QMYSQL");
    QSqlQuery first(m_log->check().connection());
    QVERIFY(first.exec(QStringLiteral("SELECT MIN(id) FROM Firmenfahrzeuge")) && first.next());
    const qint64 vehicle = first.value(0).toLongLong();
    // Every edit of a use touches that vehicle too, as a trigger of another program might.
    const QString touch =
        QStringLiteral("UPDATE Firmenfahrzeuge SET Kennzeichen = Kennzeichen WHERE id = %1").arg(vehicle);
    // The trigger makes a write hold its record while it waits for the vehicle. PostgreSQL needs a
    // function for it, which must return NEW, since a row trigger that returns NULL before an
    // update makes it skip the row.
    const QStringList trigger =
        maria ? QStringList{QStringLiteral("CREATE TRIGGER touch BEFORE UPDATE ON kfz_Nutzung FOR EACH ROW ") + touch}
              : QStringList{QStringLiteral("CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS "
                                           "$$ BEGIN %1; RETURN NEW; END $$")
                                .arg(touch),
                            QStringLiteral("CREATE TRIGGER touch BEFORE UPDATE ON kfz_Nutzung FOR EACH ROW "
                                           "EXECUTE FUNCTION touch()")};
    for (const QString& statement : trigger) {
        QSqlQuery ddl(m_log->check().connection()); // not prepared: DDL with a body
        QVERIFY2(ddl.exec(statement), qPrintable(ddl.lastError().text()));
    }
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    const qint64 id = *set.currentId();

    OtherDesk other{m_log->location(), vehicle, id};
    std::thread desk([&other] { other.run(); });
    // Waits until the vehicle is locked, so the write below is bound to run into the lock.
    QTRY_VERIFY(other.holds);
    const auto error = set.write({{0, QStringLiteral("Nach dem Stau")}});
    // Joined before the checks that follow: a failing check returns from the slot, and destroying
    // a thread that is still joinable ends the program.
    desk.join();
    QVERIFY2(!error, error ? qPrintable(error->message) : "");
    QVERIFY(other.gotRecord); // only once this desk's first try was rolled back
    QCOMPARE(m_log->shown(id).at(0), QStringLiteral("Nach dem Stau"));
    // The rollback also took the first try's history entry with it, so only the second try has
    // left one.
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 1);
}

KFZ_CORE_TEST_MAIN(tst_recordset)
#include "tst_recordset.moc"
