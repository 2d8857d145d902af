/*
 * Makes changes to a log through RecordSet, HistoryQuery, Importer and the upgrade on opening, and
 * checks after them that the sealed history has no fault. Two independent readings must agree,
 * chainFaults() and records::ChainCheck, and head() tells how far the chain has come. The tests
 * run once per engine row, each on fresh tables that init() creates and cleanup() ends. Since one
 * change makes one entry, the expected numbers can be counted from the steps of a test.
 */
#include "MdbWriter.h"
#include "records/base/Schema.h"
#include "records/history/ChainCheck.h"
#include "records/history/HistoryQuery.h"
#include "records/import/Importer.h"
#include "records/store/RecordSet.h"
#include "support/ChainWalk.h"
#include "support/EngineLog.h"
#include "support/TestMain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

using records::RecordSet;

namespace {

// Loses the answer at `point` of the next change, once.
records::AnswerScript loseOnce(records::WritePoint point) {
    // The flag is shared because the script may be copied: all copies must see that the one loss
    // has been used up. The first call at `point` loses the answer, a second one there is carried,
    // so a repeated attempt goes through.
    auto armed = std::make_shared<bool>(true);
    return [=](records::WritePoint at) {
        if (at != point || !*armed)
            return records::ScriptedAnswer::Carry;
        *armed = false;
        return records::ScriptedAnswer::LoseAnswer;
    };
}

// What the walk with records::Seal finds, and what the program's own check finds.
QString faultsOf(records::Database& db) {
    QStringList faults = chainFaults(db);
    const auto checked = records::ChainCheck::check(db, std::nullopt, [&](const records::ChainCheck::Finding& found) {
        faults << QStringLiteral("check: finding %1 at entry %2, record %3")
                      .arg(int(found.kind))
                      .arg(found.historyId)
                      .arg(found.recordId);
    });
    // A check that could not run reports no findings, so its error is added as a fault; otherwise
    // it would pass for a chain in order.
    if (const auto* error = std::get_if<records::StoreError>(&checked))
        faults << error->message;
    return faults.join(QLatin1Char('\n'));
}

} // namespace

// A macro rather than a function, because QVERIFY2 returns from the function it stands in: this
// way a fault ends the test itself and is reported at its line.
#define VERIFY_CHAIN(db)                                                                                               \
    do {                                                                                                               \
        const QString faults = faultsOf(db);                                                                           \
        QVERIFY2(faults.isEmpty(), qPrintable(faults));                                                                \
    } while (false)

// Evaluates the expression once, so a change given to it is made once. The inner condition keeps
// the message from being read when there is no error. As QVERIFY2 contains a plain return, the
// macro fits only into functions that return void.
#define VERIFY_NO_ERROR(expression)                                                                                    \
    do {                                                                                                               \
        const records::MaybeError error_ = (expression);                                                               \
        QVERIFY2(!error_, error_ ? qPrintable(error_->message) : "");                                                  \
    } while (false)

// Every change the program makes is sealed in its transaction, on every engine: the seals recompute, the
// entries are numbered one after the other, and the head stands at the last.
class tst_chain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void everyKindOfChangeIsSealed();
    void refusedChangeLeavesTheChainAsItWas();
    void lostAnswerIsSealedOnce_data();
    void lostAnswerIsSealedOnce();
    void importSealsItsEntries();
    void olderLogIsSealedOnOpening();
    void olderLogOpensToRead();

private:
    void addThree(RecordSet& set);
    void makeOlder(bool withGap);
    qint64 head();
    EngineLog m_log;
    // A reference into m_log, which therefore must be declared first. Assigning to m_db replaces
    // the fixture's own database, and makeOlder() and the tests after it rely on that.
    records::Database& m_db = m_log.db();
};

// Rows given here are global: Qt Test repeats each test for each of them, and combines them with a
// test's own rows.
void tst_chain::initTestCase_data() {
    LogFixture::addEngineRows();
}

void tst_chain::init() {
    KFZ_FETCH_ENGINE(engine);
    QVERIFY(m_log.startConnected(engine, EngineLog::TablesOnly));
}

// Qt Test calls this after a failed test too, so a failure does not leave its tables to the next
// one.
void tst_chain::cleanup() {
    m_log.end();
}

// Leaves three entries, head 3, and a current record that the tests go on to edit or delete. The
// values are chosen to be awkward for a seal that must recompute from what the engine stored:
// umlauts, a leap day, an empty name, zero, decimal commas and missing fields.
void tst_chain::addThree(RecordSet& set) {
    const QList<QList<records::FieldEdit>> records{
        {{0, QStringLiteral("Jürgen Müßig")}, {1, QStringLiteral("29.2.2024 23:59")}, {3, QStringLiteral("12,5")}},
        {{0, QString()}, {3, QStringLiteral("0")}},
        {{0, QStringLiteral("Ängström, Åsa")},
         {1, QStringLiteral("1.3.2024 8:00")},
         {2, QStringLiteral("1.3.2024 17:30")},
         {3, QStringLiteral("1234567,89")}},
    };
    for (const QList<records::FieldEdit>& edits : records) {
        set.addNew();
        VERIFY_NO_ERROR(set.update(edits));
    }
}

// Returns -1 if the table or its row is missing, which is distinct from the 0 of a chain without
// entries. It reads over the fixture's checking connection, not over m_db.
qint64 tst_chain::head() {
    QSqlQuery query(m_log->check().connection());
    if (!query.exec(QStringLiteral("SELECT Letzte_Historie_id FROM kfz_Nutzung_Siegel WHERE id = 1")) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

void tst_chain::everyKindOfChangeIsSealed() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    VERIFY_CHAIN(m_log->check());
    QCOMPARE(head(), 0);
    addThree(set);
    VERIFY_CHAIN(m_log->check());
    VERIFY_NO_ERROR(set.write({{0, QStringLiteral("Meier, Anna")}, {3, QStringLiteral("200,25")}}));
    VERIFY_CHAIN(m_log->check());
    // Noted before the deletion, because restore() needs the id of a record that the set will no
    // longer have.
    const qint64 deleted = *set.currentId();
    VERIFY_NO_ERROR(set.deleteCurrent());
    VERIFY_CHAIN(m_log->check());
    VERIFY_NO_ERROR(records::HistoryQuery::restore(m_db, deleted));
    VERIFY_CHAIN(m_log->check());
    // The restore went past the set, so the set reads the table again before it edits.
    VERIFY_NO_ERROR(set.requery());
    VERIFY_NO_ERROR(set.moveFirst());
    VERIFY_NO_ERROR(set.write({{4, QStringLiteral("B-KF 1")}}));
    VERIFY_CHAIN(m_log->check());
    // Three new records, an edit, a deletion, a restore and a last edit make 3 + 1 + 1 + 1 + 1 =
    // 7. The number of entries equals the head, so none is missing or doubled.
    QCOMPARE(head(), 7);
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 7);
}

// A change the engine or the check refuses writes no entry, and the head stays where it was.
void tst_chain::refusedChangeLeavesTheChainAsItWas() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    addThree(set);
    // Changes the record behind the set's back. The set still holds the old kilometres, so its
    // write must end in a conflict and not overwrite the 99.
    QVERIFY(m_log->exec(QStringLiteral("UPDATE kfz_Nutzung SET km = 99 WHERE id = ?"), {*set.currentId()}));
    const auto conflict = set.write({{3, QStringLiteral("5")}});
    QVERIFY(conflict);
    QCOMPARE(conflict->kind, records::StoreError::Kind::Conflict);
    QCOMPARE(head(), 3);
    // From here on the engine itself turns deletions down, so the next step fails inside the
    // transaction rather than in the program's comparison.
    QVERIFY(m_log->refuse(QStringLiteral("DELETE"), QStringLiteral("kfz_Nutzung")));
    QVERIFY(set.deleteCurrent());
    QCOMPARE(head(), 3);
    // The record changed around the program is the one fault there is.
    QCOMPARE(chainFaults(m_log->check()).size(), 1);
    VERIFY_NO_ERROR(set.requery());
    set.addNew();
    VERIFY_NO_ERROR(set.update({{0, QStringLiteral("Danach")}}));
    // The next entry is 4, directly after 3: the two refused changes used up no number.
    QCOMPARE(head(), 4);
}

void tst_chain::lostAnswerIsSealedOnce_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<records::WritePoint>("point");
    // Three kinds of change at two points give six rows. They differ in what the program must find
    // out: before the commit the change may have to be sent again, after it the change is already
    // stored.
    for (const char* change : {"edit", "new", "delete"}) {
        QTest::addRow("%s, lost before the commit", change) << change << records::WritePoint::BeforeCommit;
        QTest::addRow("%s, lost after the commit", change) << change << records::WritePoint::AfterCommit;
    }
}

// A change settled by reading after its answer was lost, or sent once more, has one entry and one seal.
void tst_chain::lostAnswerIsSealedOnce() {
    QFETCH(QString, change);
    QFETCH(records::WritePoint, point);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    addThree(set);
    // Armed only now, so that the three records before do not use up the one lost answer.
    set.setAnswersForTests(loseOnce(point));
    if (change == QLatin1String("edit")) {
        VERIFY_NO_ERROR(set.write({{0, QStringLiteral("Einmal")}}));
    } else if (change == QLatin1String("new")) {
        set.addNew();
        VERIFY_NO_ERROR(set.update({{0, QStringLiteral("Einmal")}}));
    } else {
        VERIFY_NO_ERROR(set.deleteCurrent());
    }
    // Three entries from addThree() and one for the change. A change sent twice would give 5, one
    // given up as lost would leave 3.
    QCOMPARE(head(), 4);
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 4);
    VERIFY_CHAIN(m_log->check());
}

// The records an import adds get their entries "neu", sealed after those before; an append too.
void tst_chain::importSealsItsEntries() {
    QTemporaryDir folder;
    // Writes `count` uses, numbered on from `from`, into a file of its own and imports it. It
    // returns a bool, so QVERIFY cannot be used inside; the error is printed and the caller checks
    // the result.
    const auto importUses = [&](int from, int count) {
        QList<QVariantList> uses;
        for (int i = from; i < from + count; ++i)
            uses << QVariantList{QStringLiteral("Fahrer %1 ü").arg(i), 45000.25 + i, 45000.5 + i, 12.5 + i,
                                 QStringLiteral("B-KF 123")};
        MdbWriter writer;
        writer.addLogTables(uses, {{QStringLiteral("B-KF 123")}});
        const QString file = folder.filePath(QStringLiteral("fahrten%1.mdb").arg(from));
        if (!writer.write(file))
            return false;
        records::Importer importer(m_db);
        importer.setAppend(true);
        const auto result = importer.run(file);
        if (const auto* error = std::get_if<records::StoreError>(&result))
            qWarning("%s", qPrintable(error->message));
        return std::holds_alternative<records::ImportSummary>(result);
    };
    QVERIFY(importUses(0, 150));
    VERIFY_CHAIN(m_log->check());
    QCOMPARE(head(), 150);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    // An edit between the two imports, so that the second one has to continue after an entry that
    // did not come from an import.
    VERIFY_NO_ERROR(set.write({{0, QStringLiteral("Geändert")}}));
    QVERIFY(importUses(150, 3));
    VERIFY_CHAIN(m_log->check());
    // 150 from the first import, 1 from the edit and 3 from the second import.
    QCOMPARE(head(), 154);
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 154);
}

// The log as an earlier version left it: no seals, no head, and where asked an entry gone from the middle.
void tst_chain::makeOlder(bool withGap) {
    // The program's connection is given up first, so that the tables are not rebuilt beneath it;
    // the statements run over the checking connection.
    m_db = records::Database();
    QSqlQuery query(m_log->check().connection());
    QStringList statements{QStringLiteral("DROP TABLE kfz_Nutzung_Siegel"),
                           QStringLiteral("ALTER TABLE kfz_Nutzung_Historie DROP COLUMN Siegel"),
                           QStringLiteral("ALTER TABLE kfz_Nutzung_Historie DROP COLUMN Danach")};
    if (withGap) // the entry "neu" of a record edited since
        statements << QStringLiteral("DELETE FROM kfz_Nutzung_Historie WHERE Historie_id = 3");
    for (const QString& statement : statements)
        QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
}

// Opening an older log to write seals its entries once, in their order, with their gaps; the upgrade
// names the step, and the head says up to which entry and when.
void tst_chain::olderLogIsSealedOnOpening() {
    {
        // The block ends the set's life before makeOlder() drops the database it was opened on.
        RecordSet set(records::usageTable());
        QVERIFY(!set.open(m_db));
        addThree(set);
        VERIFY_NO_ERROR(set.write({{0, QStringLiteral("Zuletzt")}}));
    }
    // Entries 1, 2 and 4 remain. The fourth, the edit, has lost the entry "neu" that came before
    // it.
    makeOlder(true);
    QStringList steps;
    records::OpenOptions options;
    options.onUpgrade = [&steps](const records::UpgradeStep& step) { steps << step.what; };
    m_db = records::Database::open(m_log->location(), options);
    QVERIFY2(m_db.isOpen(), m_db.openError() ? qPrintable(m_db.openError()->message) : "");
    QVERIFY(m_db.hasSeal());
    QVERIFY2(steps.contains(QStringLiteral("das Siegel der Änderungshistorie")), qPrintable(steps.join(u'|')));
    QCOMPARE(steps.last(), QString()); // done
    VERIFY_CHAIN(m_log->check());
    QSqlQuery query(m_log->check().connection());
    QVERIFY2(query.exec(QStringLiteral("SELECT Nachtraeglich_bis, Nachtraeglich_am FROM kfz_Nutzung_Siegel")),
             qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    // An entry number and not a count: three entries were sealed afterwards, and the last of them
    // is number 4.
    QCOMPARE(query.value(0).toLongLong(), 4);
    QVERIFY(!query.value(1).isNull());
    // Ends the read, so that an unfinished query does not hold up the deletion that follows on the
    // other connection.
    query.finish();

    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    VERIFY_NO_ERROR(set.deleteCurrent());
    VERIFY_CHAIN(m_log->check());
    // The deletion follows on the last number, 4, and does not fill the gap at 3.
    QCOMPARE(head(), 5);
}

// An older log opened only to read stays as it is: read with its history, without seals.
void tst_chain::olderLogOpensToRead() {
    {
        RecordSet set(records::usageTable());
        QVERIFY(!set.open(m_db));
        addThree(set);
    }
    makeOlder(false);
    records::OpenOptions options;
    options.readOnly = true;
    // Kept apart from m_db, which makeOlder() left closed, so no writing connection could upgrade
    // the log meanwhile.
    records::Database reader = records::Database::open(m_log->location(), options);
    QVERIFY2(reader.isOpen(), reader.openError() ? qPrintable(reader.openError()->message) : "");
    QVERIFY(reader.hasHistory());
    QVERIFY(!reader.hasSeal());
    const auto entries = records::HistoryQuery::entries(reader);
    QVERIFY(std::holds_alternative<QList<records::HistoryQuery::Entry>>(entries));
    QCOMPARE(std::get<QList<records::HistoryQuery::Entry>>(entries).size(), 3);
    QSqlQuery query(m_log->check().connection());
    // The query has to fail: had opening to read created the table of seals, it would succeed.
    QVERIFY(!query.exec(QStringLiteral("SELECT 1 FROM kfz_Nutzung_Siegel")));
}

KFZ_CORE_TEST_MAIN(tst_chain)
#include "tst_chain.moc"
