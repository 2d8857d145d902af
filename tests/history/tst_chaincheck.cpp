/*
 * Tests that the seal chain over the change history exposes what was altered around the program
 * and stays quiet otherwise. Before each test row a log is started and filled with the same nine
 * history entries, and the expected German sentences rely on their numbers and record ids. A test
 * then alters or reseals the log, runs the command on the program's connection and compares
 * findings, concluding line and exit code. The exit codes are 0 for sound, 1 for findings and 2
 * for a check that could not be made. The history clock is set for each test and cleared after it,
 * so the times in the expected sentences are known.
 */
#include "cli/Commands.h"
#include "cli/HistoryCommand.h"
#include "records/base/Schema.h"
#include "records/base/Seal.h"
#include "records/history/ChainCheck.h"
#include "records/store/History.h"
#include "records/store/RecordSet.h"
#include "support/CommandRun.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

using records::RecordSet;

namespace {

// Installed as the history clock by init(), so entries and seals written in a test carry this time
// and the expected sentences can be spelled out in full.
const QDateTime fixedTime(QDate(2024, 4, 2), QTime(14, 30, 5), Qt::UTC);

// How the check names an entry: "Eintrag Nr. 5 (Fahrt 1, geaendert am …)".
QString entry(int historyId, int recordId, const char* change) {
    // The last two texts go in through one arg() call, which fills %3 and %4 in a single pass, so
    // nothing inserted for %3 can be taken for a placeholder.
    return QStringLiteral("Eintrag Nr. %1 (Fahrt %2, %3 am %4)")
        .arg(historyId)
        .arg(recordId)
        .arg(QLatin1String(change), cli::stampText(fixedTime));
}

// The lines of the check's output that are findings: every line but the last, which says how it went.
QStringList findings(const QString& out) {
    // Empty parts are skipped because the output ends in a line break: otherwise the last part
    // would be empty and removeLast() would leave the concluding line among the findings.
    QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        lines.removeLast();
    // The note about entries sealed afterwards is information and does not affect the exit code;
    // entriesSealedAfterwards() looks for it in the raw output instead.
    lines.removeIf([](const QString& line) { return line.contains(QStringLiteral("nachträglich versiegelt")); });
    return lines;
}

} // namespace

// `history --pruefen` on every engine: a log the program alone changed is sound, and each change made
// around the program, on a connection of its own, is found with its line.
class tst_chaincheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void programsChangesAreSound();
    void backupCopyIsSound();
    void deskWritingDuringTheCheck();
    void findsEachTampering_data();
    void findsEachTampering();
    void entriesSealedAfterwards_data();
    void entriesSealedAfterwards();
    void pinnedSealIsFound_data();
    void pinnedSealIsFound();
    void rewrittenChainIsRefusedByItsPin();
    void chainResealedWithoutItsEnd();
    void cannotLook_data();
    void cannotLook();
    void refusesBadArguments_data();
    void refusesBadArguments();

private:
    bool writeThroughTheProgram();
    // Takes the seals away, as a log of an earlier version has none, runs `before`, and opens the log for
    // writing again, which seals its entries afterwards.
    bool sealAfterwards(const QString& before);
    // The seal an entry carries, as stored.
    QString storedSeal(int historyId);
    // Seals every entry anew from the start value, as someone with write access to the log could, and
    // where asked the chain's end too.
    bool resealEverything(bool end = true);
    EngineLog m_log;
    // Refers to the connection m_log holds, so it must be declared after m_log. Assigning to it,
    // as sealAfterwards() does, replaces that connection for later commands too.
    records::Database& m_db = m_log.db();
};

// These are QtTest's global rows: each test function runs once per engine row, and one with rows
// of its own runs once for each combination of the two.
void tst_chaincheck::initTestCase_data() {
    LogFixture::addEngineRows();
}

// Runs before each data row, so a row may damage the log without affecting the next. The clock has
// to be set before the writing starts, or the nine entries would carry the real time and not match
// fixedTime.
void tst_chaincheck::init() {
    KFZ_FETCH_ENGINE(engine);
    QVERIFY(m_log.startConnected(engine, EngineLog::TablesOnly));
    records::History::setClock([] { return fixedTime; });
    QVERIFY(writeThroughTheProgram());
}

// The clock is static state, so it is cleared here lest the fixed time outlive the test.
void tst_chaincheck::cleanup() {
    records::History::setClock({});
    m_log.end();
}

namespace {

// Walks from the first record to the given id. An error is returned only when a move is refused:
// an id that is not in the set also ends without one, leaving the set elsewhere, so callers pass
// ids they know exist.
records::MaybeError goTo(RecordSet& set, qint64 id) {
    if (auto error = set.moveFirst())
        return error;
    while (set.currentId() && *set.currentId() != id) {
        const auto before = set.currentId();
        if (auto error = set.moveNext())
            return error;
        // A move that leaves the id unchanged means there is nothing further to reach; without
        // this the loop would never end for an id that is absent.
        if (set.currentId() == before)
            break;
    }
    return std::nullopt;
}

} // namespace

// Entries 1 to 4 add records 1 to 4; 5 edits record 1, 6 record 2; 7 deletes record 3, 8 restores it;
// 9 edits record 1 again.
bool tst_chaincheck::writeThroughTheProgram() {
    // The order of the steps below fixes the entry numbers that the tests name, so a step added or
    // moved here changes the expected sentences, the count of 9 and the last entry of each record.
    RecordSet set(records::usageTable());
    if (set.open(m_db))
        return false;
    // Values are given as typed in German form, with a decimal comma and day before month. Records
    // 3 and 4 leave fields out and several names have non-ASCII letters, so empty fields and such
    // text go through the sealing as well.
    const QList<QList<records::FieldEdit>> added{
        {{0, QStringLiteral("Müller, Hans")},
         {1, QStringLiteral("5.3.2024 8:15")},
         {2, QStringLiteral("5.3.2024 17:40:30")},
         {3, QStringLiteral("123,5")},
         {4, QStringLiteral("B-KF 123")}},
        {{0, QStringLiteral("Schmidt, Eva")},
         {1, QStringLiteral("6.3.2024 7:00")},
         {2, QStringLiteral("6.3.2024 9:30")},
         {3, QStringLiteral("42")},
         {4, QStringLiteral("M-AB 9")}},
        {{0, QStringLiteral("Weiß, Jürgen")}, {1, QStringLiteral("7.3.2024 10:00")}},
        {{0, QStringLiteral("Öztürk, Ayşe")}, {1, QStringLiteral("8.3.2024 6:00")}, {3, QStringLiteral("0,1")}},
    };
    for (const auto& edits : added) {
        set.addNew();
        if (const auto error = set.update(edits)) {
            qWarning("%s", qPrintable(error->message));
            return false;
        }
    }
    // True means success, although goTo() and write() return an error when they fail, hence the
    // negation.
    const auto edit = [&set](qint64 id, const QList<records::FieldEdit>& edits) {
        return goTo(set, id) ? false : !set.write(edits);
    };
    if (!edit(1, {{3, QStringLiteral("200")}}) || !edit(2, {{0, QStringLiteral("Schmidt-Lang, Eva")}}))
        return false;
    if (goTo(set, 3) || set.deleteCurrent())
        return false;
    // Restoring goes through the command and not through `set`, so `set` does not learn of it by
    // itself.
    if (const auto restored = runCommand(QStringLiteral("restore"), m_db, {QStringLiteral("3")}); restored.code != 0) {
        qWarning("%s", qPrintable(restored.err));
        return false;
    }
    // The requery brings `set` up to date after the restore. The edit that follows makes entry 9
    // the last one of record 1, with entry 5 before it; the row that deletes the last entry
    // depends on this.
    return set.requery() ? false : edit(1, {{2, QStringLiteral("5.3.2024 18:00")}});
}

bool tst_chaincheck::sealAfterwards(const QString& before) {
    // `before` comes last so that it meets a log already without seals: what it deletes is gone
    // before the chain begins. An empty statement is skipped.
    for (const QString& statement : {QStringLiteral("DROP TABLE kfz_Nutzung_Siegel"),
                                     QStringLiteral("ALTER TABLE kfz_Nutzung_Historie DROP COLUMN Siegel"),
                                     QStringLiteral("ALTER TABLE kfz_Nutzung_Historie DROP COLUMN Danach"), before}) {
        if (QSqlQuery query(m_log->check().connection()); !statement.isEmpty() && !query.exec(statement)) {
            qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
            return false;
        }
    }
    // Opening for writing is what seals the entries, and the fixed clock is still set, so the time
    // of sealing is fixedTime. The result replaces the connection the tests use.
    m_db = records::Database::open(m_log->location());
    return m_db.isOpen();
}

// Gives an empty string when the query fails or there is no such entry. The seal is read at the
// time of the call, so a test that needs the old one must fetch it before resealing.
QString tst_chaincheck::storedSeal(int historyId) {
    QSqlQuery query(m_log->check().connection());
    query.prepare(QStringLiteral("SELECT Siegel FROM kfz_Nutzung_Historie WHERE Historie_id = ?"));
    query.addBindValue(historyId);
    return query.exec() && query.next() ? query.value(0).toString() : QString();
}

bool tst_chaincheck::resealEverything(bool end) {
    records::Database& db = m_log->check();
    QSqlQuery head(db.connection());
    if (!head.exec(QStringLiteral("SELECT Anfang FROM kfz_Nutzung_Siegel")) || !head.next())
        return false;
    QString seal = head.value(0).toString();
    // Dates are selected as text through the database's own expression for the column, as sealing
    // needs them in one written form whatever the engine.
    const auto date = [&db](const char* column) { return db.dateAsText(QLatin1String(column)); };
    QSqlQuery entries(db.connection());
    if (!entries.exec(QStringLiteral("SELECT Historie_id, id, Mitarbeiter, %1, %2, km, kfz, Aenderung, %3, Benutzer, "
                                     "Danach FROM kfz_Nutzung_Historie ORDER BY Historie_id")
                          .arg(date("Nutzung_Beginn"), date("Nutzung_Ende"), date("Zeitpunkt"))))
        return false;
    // New seals are collected first and written after the loop, so no update runs on the table
    // while its rows are still being fetched.
    QList<std::pair<qint64, QString>> seals;
    while (entries.next()) {
        QVariantList row;
        // The eleven columns of the query above, in its order, are what entryFields() is given.
        // The stored seal is not among them, as it is the value being computed.
        for (int i = 0; i < 11; ++i)
            row << entries.value(i);
        // Each seal takes in the one before: entry 1 is sealed with the start value, entry 2 with
        // the new seal of entry 1, and so on. A change in entry 2 therefore alters the seals from
        // 2 to 9.
        seal = records::Seal::entrySeal(records::Seal::entryFields(row), seal);
        seals.append({row.first().toLongLong(), seal});
    }
    for (const auto& [id, newSeal] : seals) {
        if (!m_log->exec(QStringLiteral("UPDATE kfz_Nutzung_Historie SET Siegel = ? WHERE Historie_id = ?"),
                         {newSeal, id}))
            return false;
    }
    // `seal` now holds the seal of the last entry. Without this step the chain's end keeps the
    // former value, which is the state chainResealedWithoutItsEnd() needs.
    return !end || m_log->exec(QStringLiteral("UPDATE kfz_Nutzung_Siegel SET Letztes_Siegel = ?"), {seal});
}

void tst_chaincheck::programsChangesAreSound() {
    const auto checked = runCommand(QStringLiteral("history"), m_db, {QStringLiteral("--pruefen")});
    // The error text is compared first here and in the other tests, so that a command that failed
    // shows its reason and not just missing output.
    QCOMPARE(checked.err, QString());
    QCOMPARE(findings(checked.out), QStringList());
    // findings() drops this line, so the count and the last seal are checked on the raw output.
    QCOMPARE(checked.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).last(),
             QStringLiteral("Die Änderungshistorie ist unverändert: 9 Einträge, letztes Siegel %1.")
                 .arg(records::Seal::shortSeal(storedSeal(9))));
    QCOMPARE(checked.code, 0);
}

// A backup keeps the chain with its start value: the copy checks as sound, with the same last seal.
void tst_chaincheck::backupCopyIsSound() {
    if (m_log->isServer())
        QSKIP("a server's log is copied with the engine's own dump");
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("kopie.sqlite"));
    const auto backup = runCommand(QStringLiteral("backup"), m_db, {copy});
    QVERIFY2(backup.code == 0, qPrintable(backup.err));
    records::OpenOptions readOnly;
    // Opening for writing seals a log that has no seals, so the copy is opened read-only and the
    // check sees it just as the backup left it.
    readOnly.readOnly = true;
    records::Database copied = records::Database::open(copy, readOnly);
    QVERIFY(copied.isOpen());
    const auto checked = runCommand(QStringLiteral("history"), copied, {QStringLiteral("--pruefen")});
    QCOMPARE(findings(checked.out), QStringList());
    // storedSeal() reads the original log, so this match shows that the copy ends in the same seal
    // as its source and was not sealed anew.
    QVERIFY2(checked.out.endsWith(QStringLiteral("letztes Siegel %1.\n").arg(records::Seal::shortSeal(storedSeal(9)))),
             qPrintable(checked.out));
    QCOMPARE(checked.code, 0);
}

// Another desk adds and edits records while the check reads: the check holds none of its writes up and
// finds nothing, and the next check finds the new entries sound.
void tst_chaincheck::deskWritingDuringTheCheck() {
    records::Database desk = records::Database::open(m_log->location());
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(desk));
    bool written = false;
    records::MaybeError refused;
    qint64 found = 0;
    // The check is called directly because its last argument is called while it runs, which gives
    // the test a moment to write from the other connection.
    const auto during = records::ChainCheck::check(
        m_db, std::nullopt, [&found](const records::ChainCheck::Finding&) { ++found; },
        [&](records::ChainCheck::Pass) {
            // The callback can be called more than once, and only the first call may write;
            // otherwise further calls would add records and the count of 11 below would not hold.
            if (std::exchange(written, true))
                return;
            set.addNew();
            refused = set.update({{0, QStringLiteral("Neu, Nina")}});
            // Each step runs only if the one before was accepted, so `refused` keeps the first
            // error for the message below.
            if (!refused)
                refused = goTo(set, 2);
            if (!refused)
                refused = set.write({{3, QStringLiteral("43")}});
        });
    QVERIFY2(!refused, refused ? qPrintable(refused->message) : "");
    QVERIFY(written);
    QVERIFY(std::holds_alternative<records::ChainCheck::Outcome>(during));
    QCOMPARE(found, 0);
    // Two entries were added meanwhile, 10 for the new record and 11 for the edit of record 2, yet
    // the running check counts only the 9 it began with. The next check counts all 11.
    QCOMPARE(std::get<records::ChainCheck::Outcome>(during).entries, 9);
    const auto after = runCommand(QStringLiteral("history"), m_db, {QStringLiteral("--pruefen")});
    QVERIFY2(after.out.startsWith(QStringLiteral("Die Änderungshistorie ist unverändert: 11 Einträge")),
             qPrintable(after.out));
    QCOMPARE(after.code, 0);
}

void tst_chaincheck::findsEachTampering_data() {
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QStringList>("expected");
    // Entry 5 is followed by entries 6 to 9, and only the altered one may be named. Record 1
    // itself raises nothing, since its last entry is 9.
    QTest::newRow("an entry's text changed")
        << QStringList{"UPDATE kfz_Nutzung_Historie SET Mitarbeiter = 'Mueller, Hans' WHERE Historie_id = 5"}
        << QStringList{entry(5, 1, "geaendert") + " ist verändert worden."};
    // Entry 2 holds 42 km and becomes 42.01, so a change in the second decimal has to show. Record
    // 2 is compared with its later entry 6 and raises nothing.
    QTest::newRow("a number changed by 0.01")
        << QStringList{"UPDATE kfz_Nutzung_Historie SET km = km + 0.01 WHERE Historie_id = 2"}
        << QStringList{entry(2, 2, "neu") + " ist verändert worden."};
    // From 2 to 5 the numbers 3 and 4 are missing, hence 2 entries. Record 3 lost its first entry
    // too but still has 7 and 8, so only record 4 is left without any.
    QTest::newRow("an entry deleted in the middle")
        << QStringList{"DELETE FROM kfz_Nutzung_Historie WHERE Historie_id IN (3, 4)"}
        << QStringList{"Zwischen Eintrag Nr. 2 und Nr. 5 fehlen 2 Einträge.",
                       // record 4 was added by entry 4, which is gone: the last entry it has is none
                       "Fahrt Nr. 4 hat keinen Eintrag in der Änderungshistorie: Sie ist außerhalb des Programms "
                       "angelegt worden."};
    // The stored end says 9 while the entries stop at 8, so 1 is missing. Record 1 still has the
    // end time 18:00 from entry 9, which entry 5 does not have.
    QTest::newRow("the last entry deleted")
        << QStringList{"DELETE FROM kfz_Nutzung_Historie WHERE Historie_id = 9"}
        << QStringList{"Nach Eintrag Nr. 8 fehlt 1 Eintrag: Die Kette endet erst mit Nr. 9.",
                       "Fahrt Nr. 1 ist außerhalb des Programms geändert worden: Sie stimmt nicht mit ihrem letzten "
                       "Eintrag Nr. 5 überein."};
    // The detour by way of 100 keeps the two apart: with entry 2 renumbered straight to 3, the
    // next update would catch both. Each entry is then named by its new number with the record it
    // brought along.
    QTest::newRow("two entries swapped") << QStringList{"UPDATE kfz_Nutzung_Historie SET Historie_id = 100 WHERE "
                                                        "Historie_id = 2",
                                                        "UPDATE kfz_Nutzung_Historie SET Historie_id = 2 WHERE "
                                                        "Historie_id = 3",
                                                        "UPDATE kfz_Nutzung_Historie SET Historie_id = 3 WHERE "
                                                        "Historie_id = 100"}
                                         << QStringList{entry(2, 3, "neu") + " ist verändert worden.",
                                                        entry(3, 2, "neu") + " ist verändert worden."};
    // The copy carries a seal and a predecessor that are valid for entry 9, but the chain's stored
    // end is still 9, so number 10 lies beyond it.
    QTest::newRow("an entry added around the program")
        << QStringList{"INSERT INTO kfz_Nutzung_Historie (Historie_id, id, Mitarbeiter, Aenderung, Zeitpunkt, "
                       "Benutzer, Siegel, Danach) SELECT 10, id, Mitarbeiter, 'geaendert', Zeitpunkt, Benutzer, "
                       "Siegel, Danach "
                       "FROM "
                       "kfz_Nutzung_Historie WHERE Historie_id = 9"}
        << QStringList{
               entry(10, 1, "geaendert") +
               " steht hinter dem Ende der Kette (Nr. 9): Er ist nicht mit diesem Programm geschrieben worden."};
    // From here on the rows change the records and leave the history alone, so the chain holds and
    // only the comparison of a record with its last entry can reveal them. For record 2 that is
    // entry 6.
    QTest::newRow("a record changed directly")
        << QStringList{"UPDATE kfz_Nutzung SET kfz = 'X-YZ 1' WHERE id = 2"}
        << QStringList{"Fahrt Nr. 2 ist außerhalb des Programms geändert worden: Sie stimmt nicht mit ihrem letzten "
                       "Eintrag Nr. 6 überein."};
    QTest::newRow("a record's number changed by 0.01")
        << QStringList{"UPDATE kfz_Nutzung SET km = km + 0.01 WHERE id = 4"}
        << QStringList{"Fahrt Nr. 4 ist außerhalb des Programms geändert worden: Sie stimmt nicht mit ihrem letzten "
                       "Eintrag Nr. 4 überein."};
    // Entry 4, the last one for record 4, is its addition and not a deletion, so the missing
    // record is a finding.
    QTest::newRow("a record deleted directly")
        << QStringList{"DELETE FROM kfz_Nutzung WHERE id = 4"}
        << QStringList{"Fahrt Nr. 4 fehlt im Fahrtenbuch, ist laut ihrem letzten Eintrag Nr. 4 aber nicht gelöscht "
                       "worden."};
    QTest::newRow("a new record inserted directly")
        << QStringList{"INSERT INTO kfz_Nutzung (id, Mitarbeiter) VALUES (50, 'Fremd, Franz')"}
        << QStringList{"Fahrt Nr. 50 hat keinen Eintrag in der Änderungshistorie: Sie ist außerhalb des Programms "
                       "angelegt worden."};
}

void tst_chaincheck::findsEachTampering() {
    QFETCH(QStringList, statements);
    QFETCH(QStringList, expected);
    for (const QString& statement : statements)
        QVERIFY(m_log->exec(statement));
    const auto checked = runCommand(QStringLiteral("history"), m_db, {QStringLiteral("--pruefen")});
    QCOMPARE(checked.err, QString());
    QCOMPARE(findings(checked.out), expected);
    // The expected findings do not contain this wording, as they say "geändert" after "außerhalb
    // des Programms", so it has to come from the concluding line that findings() removed.
    QVERIFY2(checked.out.contains(QStringLiteral("außerhalb des Programms verändert worden")), qPrintable(checked.out));
    QCOMPARE(checked.code, 1);
}

void tst_chaincheck::entriesSealedAfterwards_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("sealedUntil");
    QTest::addColumn<QStringList>("expected");
    // The columns are the statement run before sealing, the one run after it, the last entry
    // number the note names, and the findings. In the next row the record without an entry
    // receives number 10 after the existing 9.
    QTest::newRow("sound") << QString() << QString() << 9 << QStringList();
    // An earlier version's import wrote no entries: such a record gets its entry "neu" with the seal.
    QTest::newRow("a record without an entry")
        << "DELETE FROM kfz_Nutzung_Historie WHERE id = 4" << QString() << 10 << QStringList();
    // Before the seal a sequence may skip an id, or another program delete an entry: that is where the chain
    // starts, and only a deletion after the seal is a finding.
    QTest::newRow("a gap before the seal")
        << "DELETE FROM kfz_Nutzung_Historie WHERE Historie_id = 5" << QString() << 9 << QStringList();
    // Entry 7 is the deletion of record 3 and entry 8 its restoration. Among entries sealed
    // afterwards the loss shows at entry 8, which was sealed after 7, and not as a count of
    // missing entries.
    QTest::newRow("an entry deleted after the seal")
        << QString() << "DELETE FROM kfz_Nutzung_Historie WHERE Historie_id = 7" << 9
        << QStringList{entry(8, 3, "wiederhergestellt") + " ist verändert worden."};
}

void tst_chaincheck::entriesSealedAfterwards() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, sealedUntil);
    QFETCH(QStringList, expected);
    QVERIFY(sealAfterwards(before));
    // Runs once the chain exists, so unlike `before` its change counts as made around the program.
    if (!after.isEmpty())
        QVERIFY(m_log->exec(after));
    const auto checked = runCommand(QStringLiteral("history"), m_db, {QStringLiteral("--pruefen")});
    QCOMPARE(checked.err, QString());
    QVERIFY2(checked.out.contains(QStringLiteral("Die Einträge bis Nr. %1 wurden am %2 nachträglich versiegelt.\n")
                                      .arg(sealedUntil)
                                      .arg(cli::stampText(fixedTime))),
             qPrintable(checked.out));
    QCOMPARE(findings(checked.out), expected);
    QCOMPARE(checked.code, expected.isEmpty() ? 0 : 1);
}

void tst_chaincheck::pinnedSealIsFound_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("wholeSeal");
    QTest::newRow("the last entry, as the report prints it") << 9 << false;
    QTest::newRow("an entry in the middle") << 4 << false;
    QTest::newRow("all 64 digits") << 9 << true;
}

void tst_chaincheck::pinnedSealIsFound() {
    QFETCH(int, position);
    QFETCH(bool, wholeSeal);
    const QString seal = storedSeal(position);
    // A pin is an entry number, a blank and a seal, either in the short printed form or with all
    // digits. The upper-case variant requires the comparison to ignore case.
    const QString pin =
        QString::number(position) + QLatin1Char(' ') + (wholeSeal ? seal.toUpper() : records::Seal::shortSeal(seal));
    const auto checked = runCommand(QStringLiteral("history"), m_db, {QStringLiteral("--siegel"), pin});
    QCOMPARE(checked.err, QString());
    QVERIFY2(checked.out.contains(QStringLiteral(" steht an seiner Stelle, bei Eintrag Nr. %1.").arg(position)),
             qPrintable(checked.out));
    QCOMPARE(checked.code, 0);
}

// Someone changed an entry and sealed the whole chain anew: the chain checks as sound, but the seal a report
// printed before is no longer in it.
void tst_chaincheck::rewrittenChainIsRefusedByItsPin() {
    // Must be read before the chain is rewritten, as storedSeal(9) gives the new seal afterwards;
    // the expected sentence below uses both.
    const QString pin = QStringLiteral("9 ") + records::Seal::shortSeal(storedSeal(9));
    QVERIFY(m_log->exec(QStringLiteral("UPDATE kfz_Nutzung_Historie SET Mitarbeiter = 'Anders, Anna' WHERE "
                                       "Historie_id = 2")));
    QVERIFY(resealEverything());
    // Without a pin the rewritten chain passes, which shows that the finding below comes from the
    // pin alone.
    QCOMPARE(runCommand(QStringLiteral("history"), m_db, {QStringLiteral("--pruefen")}).code, 0);
    const auto checked =
        runCommand(QStringLiteral("history"), m_db, {QStringLiteral("--pruefen"), QStringLiteral("--siegel"), pin});
    QCOMPARE(findings(checked.out),
             QStringList{QStringLiteral("Das Siegel „%1“ steht nicht in der Kette: Eintrag Nr. 9 an dieser Stelle hat "
                                        "das Siegel %2. Die Änderungshistorie ist seitdem umgeschrieben worden.")
                             .arg(pin, records::Seal::shortSeal(storedSeal(9)))});
    QCOMPARE(checked.code, 1);
    // pin.mid(2) cuts off "9 " and keeps the seal. "1.000" is read with the German thousands point
    // as entry 1000, far beyond the 9 there are, so the answer speaks of too few entries and not
    // of a different seal.
    const auto beyond = runCommand(QStringLiteral("history"), m_db,
                                   {QStringLiteral("--siegel"), QStringLiteral("1.000 ") + pin.mid(2)});
    QCOMPARE(findings(beyond.out).size(), 1);
    QVERIFY2(beyond.out.contains(QStringLiteral("Sie hat weniger Einträge.")), qPrintable(beyond.out));
    QCOMPARE(beyond.code, 1);
}

// Sealed anew, but the end of the chain still names the old last seal.
void tst_chaincheck::chainResealedWithoutItsEnd() {
    QVERIFY(m_log->exec(QStringLiteral("UPDATE kfz_Nutzung_Historie SET km = 1 WHERE Historie_id = 4")));
    // The seals from entry 4 on come out new, since each takes in the one before, so the stored
    // end no longer equals the seal of entry 9.
    QVERIFY(resealEverything(false));
    const auto checked = runCommand(QStringLiteral("history"), m_db, {QStringLiteral("--pruefen")});
    QCOMPARE(findings(checked.out),
             QStringList{QStringLiteral("Das Ende der Kette passt nicht zum Siegel von Eintrag "
                                        "Nr. 9: Die Änderungshistorie ist neu versiegelt worden.")});
    QCOMPARE(checked.code, 1);
}

void tst_chaincheck::cannotLook_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("message");
    // The first row removes the table that holds the chain's start and end, the second only
    // empties it; the two states are told apart by their messages.
    QTest::newRow("a log without seals") << "DROP TABLE kfz_Nutzung_Siegel"
                                         << "ist noch nicht versiegelt; „kfz-nutzung pflegen“ versiegelt sie.";
    QTest::newRow("the chain's start gone") << "DELETE FROM kfz_Nutzung_Siegel"
                                            << "Der Anfang der Kette fehlt";
}

void tst_chaincheck::cannotLook() {
    QFETCH(QString, statement);
    QFETCH(QString, message);
    QSqlQuery query(m_log->check().connection()); // not prepared: PostgreSQL prepares no DDL
    QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
    const auto checked = runCommand(QStringLiteral("history"), m_db, {QStringLiteral("--pruefen")});
    // The message goes to the error output, the normal output stays empty and the code is 2, so a
    // caller cannot mistake a check that was not made for one with findings, which gives 1.
    QVERIFY2(checked.err.contains(message), qPrintable(checked.err));
    QCOMPARE(checked.out, QString());
    QCOMPARE(checked.code, 2);
}

void tst_chaincheck::refusesBadArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a seal without the count") << QStringList{"--siegel", "1a2b 3c4d 5e6f 7a8b"} << "kein Siegel";
    QTest::newRow("a seal cut short") << QStringList{"--siegel", "9 1a2b 3c4d 5e6f"} << "kein Siegel";
    // 23 digits exceed even a 64-bit integer, so the count has to be refused and not wrapped or
    // cut to some other entry number.
    QTest::newRow("a count past any number")
        << QStringList{"--siegel", "99999999999999999999999 1a2b 3c4d 5e6f 7a8b"} << "kein Siegel";
    QTest::newRow("a negative count") << QStringList{"--siegel", "-1 1a2b 3c4d 5e6f 7a8b"} << "kein Siegel";
    QTest::newRow("a formula") << QStringList{"--siegel", "=HYPERLINK(1) 1a2b3c4d5e6f7a8b"} << "kein Siegel";
    QTest::newRow("no hex digits") << QStringList{"--siegel", "1 zz2b 3c4d 5e6f 7a8b"} << "kein Siegel";
    // The last two rows are valid arguments in themselves but do not go with the check, which
    // covers the whole history, so the reason differs.
    QTest::newRow("a record's number") << QStringList{"--pruefen", "3"} << "passen nicht dazu";
    QTest::newRow("a period") << QStringList{"--pruefen", "--von", "01.03.2024"} << "passen nicht dazu";
}

void tst_chaincheck::refusesBadArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const auto command = cli::find(QStringLiteral("history"));
    // Only parsing is tested: the arguments must be refused before any command runs on the log.
    const auto parsed = command->parse(arguments);
    QCOMPARE(parsed.outcome, cli::Command::Outcome::UsageError);
    QVERIFY2(parsed.reason.contains(reason), qPrintable(parsed.reason));
    // A log that cannot be opened for the check is "cannot look", not "found something".
    QVERIFY(command->parse({QStringLiteral("--pruefen")}).outcome == cli::Command::Outcome::Ready);
    // The same code as in cannotLook(), so a log that cannot be opened and one that cannot be
    // checked look alike to a calling script.
    QCOMPARE(command->refusedStatus(), 2);
}

// The test class is declared in this source file, so the moc output for its Q_OBJECT has to be
// included here, after the class.
KFZ_CORE_TEST_MAIN(tst_chaincheck)
#include "tst_chaincheck.moc"
