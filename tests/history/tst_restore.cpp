/*
 * Deletes records and brings them back with their last stored values, and reads the history both
 * through HistoryQuery and through the history and restore commands. The tests produce their
 * entries with RecordSet while moving the program's clock by hand, then compare the entries or the
 * printed lines with those times. m_log looks at the tables directly, to confirm that a refused
 * restore has changed nothing. Nearly all of it turns on the first seeded record, whose id init()
 * puts into m_first once the log has been started.
 */
#include "cli/Commands.h"
#include "cli/HistoryCommand.h"
#include "cli/RestoreCommand.h"
#include "records/history/HistoryQuery.h"
#include "records/store/FieldFormat.h"
#include "records/store/History.h"
#include "records/store/RecordSet.h"
#include "support/CommandRun.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <pwd.h>
#include <unistd.h>

#include <QSqlError>
#include <QSqlQuery>

using records::RecordSet;
using Kind = records::StoreError::Kind;
namespace HistoryQuery = records::HistoryQuery;

namespace {

QDateTime at(int day, int hour) {
    return QDateTime(QDate(2024, 4, day), QTime(hour, 0));
}

} // namespace

// Restoring deleted records and reading the history back, on every engine.
// The operating system's user of this process.
static QString osUser() {
    // Asks for the effective user, which the USER variable set below cannot change. The result is
    // empty when the password database has no entry for that id.
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// A test changes the log through m_db and checks it through m_log. As init() seeds a new log for
// each data row, ids, entry counts and the clock can be compared with fixed expectations.
class tst_restore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void restoresLastStoredValues_data();
    void restoresLastStoredValues();
    void refusesWhatCannotBeRestored_data();
    void refusesWhatCannotBeRestored();
    void restoreIsUndoneWhenItsEntryIsRefused();
    void entriesAreNewestFirst();
    void historyCommandPrintsEntries();
    void editShowsOnlyTheChangedFields();
    void historyIsLimitedByTheTimeOfTheChange_data();
    void historyIsLimitedByTheTimeOfTheChange();
    void commandsRefuseBadArguments_data();
    void commandsRefuseBadArguments();
    void restoreCommandReports();

private:
    void setClock(const QDateTime& time) {
        // The time is captured by value because the function is kept after this call returns. It
        // gives the same time until it is replaced, so changes made between two calls carry the
        // same stamp.
        records::History::setClock([time] { return time; });
    }
    EngineLog m_log;
    // Refers to the database that m_log holds, so m_log has to stay declared before it.
    records::Database& m_db = m_log.db();
    qint64 m_first = 0; // "Müller, Hans", 123,5 km, B-KF 123
};

void tst_restore::initTestCase_data() {
    LogFixture::addEngineRows();
}

void tst_restore::initTestCase() {
    qputenv("USER", "pruefer"); // anyone can set it: the history names the process's real user instead
}

void tst_restore::init() {
    KFZ_FETCH_ENGINE(engine);
    QVERIFY(m_log.startConnected(engine, EngineLog::Seeded));
    // Possible only after the log has been seeded. A record set starts on this same record after
    // open(), so tests can change it without moving first.
    m_first = m_log->ids().first();
    // Entries are stamped 01.04.2024 09:00 unless a test moves the clock.
    setClock(at(1, 9));
}

void tst_restore::cleanup() {
    records::History::setClock({});
    m_log.end();
}

void tst_restore::restoresLastStoredValues_data() {
    QTest::addColumn<QString>("km");    // typed in an edit before the deletion; empty: no edit
    QTest::addColumn<int>("cycles");    // deleted and restored this many times
    QTest::addColumn<QString>("shown"); // km of the restored record
    QTest::newRow("deleted") << "" << 1 << "123,5";
    // The edit's own entry holds the old 123,5. The restore must use the deletion's entry instead,
    // which holds 200,25.
    QTest::newRow("edited, then deleted") << "200,25" << 1 << "200,25";
    QTest::newRow("restored and deleted again") << "" << 2 << "123,5";
}

void tst_restore::restoresLastStoredValues() {
    QFETCH(QString, km);
    QFETCH(int, cycles);
    QFETCH(QString, shown);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QCOMPARE(set.currentId(), m_first);
    if (!km.isEmpty())
        QVERIFY(!set.write({{records::usage::km, km}}));
    const QStringList expected{"Müller, Hans", "05.03.2024 08:15", "05.03.2024 17:40:30", shown, "B-KF 123"};
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // Reads the record again. In the second cycle it has been deleted and restored since the
        // set last saw it.
        QVERIFY(!set.moveFirst());
        QVERIFY(!set.deleteCurrent());
        QVERIFY(m_log->shown(m_first).isEmpty());
        // Moved between deletion and restore: with two cycles the restores are stamped on 2 and 3
        // April at 10:00, while the second deletion still carries the time of the first restore.
        setClock(at(2 + cycle, 10));
        const auto error = HistoryQuery::restore(m_db, m_first);
        QVERIFY2(!error, error ? qPrintable(error->message) : "");
        // The record must return under its old id with all five fields, including the seconds of
        // its end time.
        QCOMPARE(m_log->shown(m_first), expected);
    }
    // Still the three seeded records, so no cycle has left a duplicate or lost one.
    QCOMPARE(m_log->count(), 3);

    // std::get throws if entries() returned an error instead of the list, which fails the test
    // here.
    const auto entries = std::get<QList<HistoryQuery::Entry>>(HistoryQuery::entries(m_db, m_first));
    const HistoryQuery::Entry& newest = entries.first();
    QCOMPARE(newest.change, QStringLiteral("wiederhergestellt"));
    QCOMPARE(newest.id, m_first);
    // The last cycle has the number cycles - 1, so its restore was stamped at(2 + cycles - 1, 10).
    // For two cycles that is 3 April.
    QCOMPARE(newest.time, at(1 + cycles, 10));
    QCOMPARE(newest.user, m_log->isServer() ? QStringLiteral("kfz") : osUser());
    QCOMPARE(records::FieldFormat::display(records::ColumnType::Number, newest.values.at(records::usage::km)), shown);
    // A cycle leaves two entries, a deletion and a restore, and the optional edit adds one: three
    // for "edited, then deleted", four for two cycles without an edit.
    QCOMPARE(entries.size(), (km.isEmpty() ? 0 : 1) + 2 * cycles);

    // The restored record is an ordinary one again: it can be changed with its history.
    QVERIFY(!set.moveFirst());
    QCOMPARE(set.currentId(), m_first);
    QVERIFY(!set.write({{records::usage::Mitarbeiter, QStringLiteral("Meier, Anna")}}));
    QCOMPARE(m_log->shown(m_first).first(), QStringLiteral("Meier, Anna"));
}

void tst_restore::refusesWhatCannotBeRestored_data() {
    QTest::addColumn<QString>("removal"); // how the record goes before the restore
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("record still there") << "" << Kind::Conflict << "vorhanden";
    // The record is deleted by plain SQL, which writes no entry, so nothing is known about this
    // id.
    QTest::newRow("no history") << "other program" << Kind::Gone << "kennt ihn nicht";
    // There is an entry here, but it is an edit and holds the values from before that edit. The
    // values the record had when it was removed are stored nowhere, so a restore would bring back
    // an outdated version.
    QTest::newRow("edited, then removed by another program") << "edit, other program" << Kind::Gone << "nicht bekannt";
}

void tst_restore::refusesWhatCannotBeRestored() {
    QFETCH(QString, removal);
    QFETCH(Kind, kind);
    QFETCH(QString, reason);
    // The text is searched for its parts, so "edit, other program" takes this branch and the next,
    // in that order. An empty text takes neither and leaves the record in place.
    if (removal.contains(QLatin1String("edit"))) {
        RecordSet set(records::usageTable());
        QVERIFY(!set.open(m_db));
        QVERIFY(!set.write({{records::usage::km, QStringLiteral("1")}}));
    }
    if (removal.contains(QLatin1String("other program")))
        QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung WHERE id = ?"), {m_first}));
    // Both are taken after the preparation, which may itself have removed the record and added an
    // entry.
    const QList<qint64> ids = m_log->ids();
    const qint64 entries = m_log->count(QStringLiteral("kfz_Nutzung_Historie"));

    const auto error = HistoryQuery::restore(m_db, m_first);
    QVERIFY(error);
    QCOMPARE(error->kind, kind);
    QVERIFY2(error->message.contains(reason), qPrintable(error->message));
    // The message has to name the record by its number.
    QVERIFY2(error->message.contains(QString::number(m_first)), qPrintable(error->message));
    QCOMPARE(m_log->ids(), ids);
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), entries);
}

void tst_restore::restoreIsUndoneWhenItsEntryIsRefused() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(!set.deleteCurrent());
    // Set up after the deletion, whose own entry must still be stored. From here on, the entry of
    // the restore is the one that fails.
    QVERIFY(m_log->refuse(QStringLiteral("INSERT"), QStringLiteral("kfz_Nutzung_Historie")));
    const auto error = HistoryQuery::restore(m_db, m_first);
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Engine);
    // The record must not be back: without its entry the restore is undone as a whole. The one
    // entry left is that of the deletion.
    QVERIFY(m_log->shown(m_first).isEmpty());
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 1);
}

void tst_restore::entriesAreNewestFirst() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(!set.write({{records::usage::km, QStringLiteral("1")}}));
    QVERIFY(!set.moveNext());
    // Noted before the deletion, because the set goes on to a new record afterwards.
    const qint64 second = *set.currentId();
    // An earlier clock on a later change: the order is the order of the changes, not of the clock.
    setClock(at(1, 8));
    QVERIFY(!set.deleteCurrent());
    set.addNew();
    QVERIFY(!set.update({{records::usage::Mitarbeiter, QStringLiteral("Neu")}}));
    const qint64 added = *set.currentId();

    // The list over all records runs from the addition back to the edit, although the edit has the
    // latest stamp, 09:00 against 08:00 for the other two.
    const auto all = std::get<QList<HistoryQuery::Entry>>(HistoryQuery::entries(m_db));
    QStringList order;
    for (const auto& entry : all)
        order << QStringLiteral("%1 %2").arg(entry.change).arg(entry.id);
    QCOMPARE(order, (QStringList{QStringLiteral("neu %1").arg(added), QStringLiteral("geloescht %1").arg(second),
                                 QStringLiteral("geaendert %1").arg(m_first)}));
    // With an id the list is limited to that record. Its deletion entry still holds the name,
    // which can no longer be read from the table.
    const auto one = std::get<QList<HistoryQuery::Entry>>(HistoryQuery::entries(m_db, second));
    QCOMPARE(one.size(), 1);
    QCOMPARE(one.first().values.at(records::usage::Mitarbeiter).toString(), QStringLiteral("Schmidt, Eva"));
}

void tst_restore::historyCommandPrintsEntries() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(!set.write({{records::usage::Mitarbeiter, QStringLiteral("Zeile 1\nZeile 2\x1b[31m")}}));
    setClock(at(3, 12));
    QVERIFY(!set.deleteCurrent());

    const CommandOutcome outcome = runCommand(QStringLiteral("history"), m_db, {QString::number(m_first)});
    QCOMPARE(outcome.code, 0);
    const QStringList lines = outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString user = m_log->isServer() ? QStringLiteral("kfz") : osUser();
    // A deletion prints the whole last version, an edit the changed field as old and new. The
    // edit's entry holds just the old name; the new one comes from the later entry, here the
    // deletion's.
    QCOMPARE(
        lines,
        (QStringList{
            QStringLiteral("03.04.2024 12:00:00  Nr. %1  gelöscht, letzter Stand  (%2)").arg(m_first).arg(user),
            "    Zeile 1\\u000aZeile 2\\u001b[31m | 05.03.2024 08:15 bis 05.03.2024 17:40:30 | 123,5 km | B-KF 123",
            QStringLiteral("01.04.2024 09:00:00  Nr. %1  geändert  (%2)").arg(m_first).arg(user),
            "    Mitarbeiter: Müller, Hans → Zeile 1\\u000aZeile 2\\u001b[31m",
        }));

    // An id without entries is a valid question, so the command reports that there are none and
    // still ends with 0.
    const CommandOutcome none = runCommand(QStringLiteral("history"), m_db, {QStringLiteral("999")});
    QCOMPARE(none.code, 0);
    QVERIFY2(none.out.contains(QStringLiteral("keine Einträge")), qPrintable(none.out));
}

void tst_restore::editShowsOnlyTheChangedFields() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    setClock(at(2, 10));
    // Two fields in one edit give one entry with two lines below it, in the order of the table's
    // fields.
    QVERIFY(
        !set.write({{records::usage::km, QStringLiteral("132,5")}, {records::usage::kfz, QStringLiteral("M-AB 9")}}));
    setClock(at(3, 11));
    // An empty text clears the field, which the command shows as a dash.
    QVERIFY(!set.write({{records::usage::Nutzung_Ende, QStringLiteral("")}}));

    const CommandOutcome outcome = runCommand(QStringLiteral("history"), m_db, {QString::number(m_first)});
    QCOMPARE(outcome.code, 0);
    const QString user = m_log->isServer() ? QStringLiteral("kfz") : osUser();
    // The newer edit is compared with the record as it stands. The older one is compared with the
    // newer entry, which holds 132,5 and M-AB 9 from before the second edit.
    QCOMPARE(outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{
                 QStringLiteral("03.04.2024 11:00:00  Nr. %1  geändert  (%2)").arg(m_first).arg(user),
                 "    Nutzung bis: 05.03.2024 17:40:30 → –",
                 QStringLiteral("02.04.2024 10:00:00  Nr. %1  geändert  (%2)").arg(m_first).arg(user),
                 "    Kilometer: 123,5 → 132,5",
                 "    Kfz - Kennzeichen: B-KF 123 → M-AB 9",
             }));
}

void tst_restore::historyIsLimitedByTheTimeOfTheChange_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("times"); // of the entries shown
    QTest::newRow("everything") << QStringList{}
                                << QStringList{"04.04.2024 12:00:00", "03.04.2024 00:00:00", "02.04.2024 23:00:00"};
    QTest::newRow("from a day on") << QStringList{"--von", "03.04.2024"}
                                   << QStringList{"04.04.2024 12:00:00", "03.04.2024 00:00:00"};
    // An end given as a day covers all of it: 23:00 on 2 April is included, midnight of the 3rd is
    // not. This row also uses the form with an equals sign.
    QTest::newRow("up to a day, whole") << QStringList{"--bis=02.04.2024"} << QStringList{"02.04.2024 23:00:00"};
    // Days and months may be typed without leading zeros.
    QTest::newRow("one day") << QStringList{"--von", "3.4.2024", "--bis", "3.4.2024"}
                             << QStringList{"03.04.2024 00:00:00"};
    // With a time the end is taken exactly, so 11:59 leaves out the change made at 12:00.
    QTest::newRow("a time as the end") << QStringList{"--bis", "04.04.2024 11:59"}
                                       << QStringList{"03.04.2024 00:00:00", "02.04.2024 23:00:00"};
    QTest::newRow("nothing in the period") << QStringList{"--von", "01.05.2024"} << QStringList{};
}

void tst_restore::historyIsLimitedByTheTimeOfTheChange() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, times);
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    // The three times lie at the edges of the periods: an hour before midnight, midnight itself,
    // and noon of the following day.
    setClock(at(2, 23));
    QVERIFY(!set.write({{records::usage::km, QStringLiteral("1")}}));
    QVERIFY(!set.requery());
    setClock(at(3, 0));
    QVERIFY(!set.write({{records::usage::km, QStringLiteral("2")}}));
    QVERIFY(!set.requery());
    setClock(at(4, 12));
    QVERIFY(!set.write({{records::usage::km, QStringLiteral("3")}}));

    const CommandOutcome outcome = runCommand(QStringLiteral("history"), m_db, arguments);
    QCOMPARE(outcome.code, 0);
    QStringList shown;
    for (const QString& line : outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // An entry starts in the first column and its details are indented, so this picks the head
        // lines. Their first 19 characters are the stamp, as in "02.04.2024 23:00:00".
        if (!line.startsWith(QLatin1Char(' ')))
            shown << line.left(19);
    }
    // Compared as a whole text, since the sentence is not indented either and the loop above would
    // have taken its beginning for a stamp.
    if (times.isEmpty())
        QCOMPARE(outcome.out,
                 QStringLiteral("Im angegebenen Zeitraum gibt es keine Einträge in der Änderungshistorie.\n"));
    else
        QCOMPARE(shown, times);
    // The newest change shown still names what it changed to, even when later ones are left out.
    if (arguments == QStringList{"--bis=02.04.2024"})
        QVERIFY2(outcome.out.contains(QStringLiteral("Kilometer: 123,5 → 1\n")), qPrintable(outcome.out));
}

void tst_restore::commandsRefuseBadArguments_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("history with two ids") << "history" << QStringList{"1", "2"};
    QTest::newRow("history with a word") << "history" << QStringList{"eins"};
    QTest::newRow("history with no date") << "history" << QStringList{"--von", "gestern"};
    // Both dates are valid by themselves; it is their order that is refused.
    QTest::newRow("history with a period backwards")
        << "history" << QStringList{"--von", "2.4.2024", "--bis", "1.4.2024"};
    QTest::newRow("restore without id") << "restore" << QStringList{};
    // Zero is a number but no valid id, and "1a" must not be read as 1 by stopping at the letter.
    QTest::newRow("restore with zero") << "restore" << QStringList{"0"};
    QTest::newRow("restore with a word") << "restore" << QStringList{"1a"};
}

void tst_restore::commandsRefuseBadArguments() {
    QFETCH(QString, command);
    QFETCH(QStringList, arguments);
    const CommandOutcome outcome = runCommand(command, m_db, arguments);
    // 2 stands for wrong arguments, as opposed to the 1 of a restore that was understood but
    // refused. The explanation goes to the error output, so the normal output stays empty.
    QCOMPARE(outcome.code, 2);
    QVERIFY(outcome.out.isEmpty());
    QVERIFY(!outcome.err.isEmpty());
    // The records are counted too, because a restore with bad arguments must not touch the log.
    QCOMPARE(m_log->count(), 3);
}

void tst_restore::restoreCommandReports() {
    RecordSet set(records::usageTable());
    QVERIFY(!set.open(m_db));
    QVERIFY(!set.deleteCurrent());
    const QString id = QString::number(m_first);

    const CommandOutcome restored = runCommand(QStringLiteral("restore"), m_db, {id});
    QCOMPARE(restored.code, 0);
    // The confirmation repeats the restored values, in the same form as the history command prints
    // a last version.
    QCOMPARE(restored.out, QStringLiteral("Datensatz Nr. %1 ist wiederhergestellt.\n    Müller, Hans | 05.03.2024 "
                                          "08:15 bis 05.03.2024 17:40:30 | 123,5 km | B-KF 123\n")
                               .arg(id));
    // The first call has put the record back, so the same call now meets an existing record and
    // must fail without adding a second one.
    const CommandOutcome again = runCommand(QStringLiteral("restore"), m_db, {id});
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains(QStringLiteral("vorhanden")), qPrintable(again.err));
    QCOMPARE(m_log->count(), 3);
}

KFZ_CORE_TEST_MAIN(tst_restore)
#include "tst_restore.moc"
