#include "SavedVersions.h"

#include "records/base/Schema.h"
#include "records/store/Database.h"
#include "records/store/FieldFormat.h"
#include "records/store/History.h"
#include "support/LogFixture.h"
#include "support/TestMain.h"

#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// When the writer is killed, once it has announced `after` changes: at once, or at the next write of
// its journal (the -wal file, written by a commit) or of the database file (written by a checkpoint).
struct Kill {
    enum Moment { AtOnce, InCommit, InCheckpoint };
    int after;
    Moment moment;
};

} // namespace

Q_DECLARE_METATYPE(Kill)

namespace {

struct Entry {
    QString change;
    qint64 id;
    QStringList fields;

    bool operator==(const Entry&) const = default;
};

// What a log holds: the usage records by id and the history in the order it was written.
struct Snapshot {
    QMap<qint64, QStringList> records;
    QList<Entry> history;
};

QStringList fieldsFrom(const QSqlQuery& query, int first) {
    const auto& columns = records::usageTable().columns;
    QStringList texts;
    for (int i = 0; i < columns.size(); ++i)
        texts << records::FieldFormat::display(columns[i].type, query.value(first + i));
    return texts;
}

bool isWhole(const QStringList& fields) {
    return fields == faults::versionA() || fields == faults::versionB();
}

QString describe(const QStringList& fields) {
    return fields.isEmpty() ? QStringLiteral("(none)")
                            : QLatin1Char('[') + fields.join(QStringLiteral(" | ")) + QLatin1Char(']');
}

// Opens the log as the program does and reads it; std::nullopt, with the reason, unless it opens cleanly.
std::optional<Snapshot> read(const QString& location, QString* problem) {
    records::Database db = records::Database::open(location);
    if (!db.isOpen()) {
        *problem = db.openError()->message;
        return std::nullopt;
    }
    QSqlQuery query(db.connection());
    QStringList integrity;
    if (query.exec(QStringLiteral("PRAGMA integrity_check"))) {
        while (query.next())
            integrity << query.value(0).toString();
    }
    if (integrity != QStringList{QStringLiteral("ok")}) {
        *problem = QStringLiteral("integrity check: ") + integrity.join(QLatin1Char('\n')) + query.lastError().text();
        return std::nullopt;
    }
    const QString columns = records::usageTable().columnList();
    Snapshot log;
    if (!query.exec(QStringLiteral("SELECT id, %1 FROM kfz_Nutzung").arg(columns))) {
        *problem = query.lastError().text();
        return std::nullopt;
    }
    while (query.next())
        log.records.insert(query.value(0).toLongLong(), fieldsFrom(query, 1));
    if (!query.exec(QStringLiteral("SELECT Aenderung, id, %1 FROM %2 ORDER BY Historie_id")
                        .arg(columns, records::History::tableName))) {
        *problem = query.lastError().text();
        return std::nullopt;
    }
    while (query.next())
        log.history.append({query.value(0).toString(), query.value(1).toLongLong(), fieldsFrom(query, 2)});
    return log;
}

// `count` records, versions A and B in turn, stored without history entries.
bool seed(const QString& location, int count) {
    records::Database db = records::Database::open(location);
    QSqlDatabase connection = db.connection();
    if (!db.isOpen() || !connection.transaction())
        return false;
    const auto& columns = records::usageTable().columns;
    QSqlQuery insert(connection);
    insert.prepare(
        QStringLiteral("INSERT INTO kfz_Nutzung (%1) VALUES (?, ?, ?, ?, ?)").arg(records::usageTable().columnList()));
    for (int i = 0; i < count; ++i) {
        const QStringList texts = i % 2 ? faults::versionB() : faults::versionA();
        for (int column = 0; column < columns.size(); ++column)
            insert.addBindValue(
                std::get<QVariant>(records::FieldFormat::toStored(columns[column], column, texts[column])));
        if (!insert.exec()) {
            qWarning("%s", qPrintable(insert.lastError().text()));
            return false;
        }
    }
    return connection.commit();
}

// Waits for the next write into a file, by inotify, so a kill can land inside that write.
class NextWrite {
public:
    explicit NextWrite(const QString& path)
        : m_fd(inotify_init1(IN_CLOEXEC)) {
        m_armed = m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_MODIFY) >= 0;
    }
    ~NextWrite() {
        if (m_fd >= 0)
            close(m_fd);
    }
    NextWrite(const NextWrite&) = delete;
    NextWrite& operator=(const NextWrite&) = delete;

    bool wait(int milliseconds) {
        pollfd watched{m_fd, POLLIN, 0};
        return m_armed && poll(&watched, 1, milliseconds) == 1;
    }

private:
    int m_fd;
    bool m_armed = false;
};

const char* momentName(Kill::Moment moment) {
    switch (moment) {
    case Kill::AtOnce:
        return "at once";
    case Kill::InCommit:
        return "in a commit";
    case Kill::InCheckpoint:
        return "in a checkpoint";
    }
    return "";
}

QString fileWrittenBy(Kill::Moment moment, const QString& location) {
    return moment == Kill::InCommit ? location + QStringLiteral("-wal") : location;
}

// Runs the writer until it has announced `kill.after` changes, then kills it with SIGKILL at the kill's
// moment. Returns how many changes it announced in all, counting those printed before the kill reached it.
qint64 saveUntilKilled(const QString& location, const QString& mode, Kill kill, QString* problem) {
    QProcess writer;
    writer.start(QStringLiteral(CRASH_WRITER), {location, mode});
    qint64 announced = 0;
    const auto stopped = [&](const QString& waitingFor) {
        writer.kill();
        writer.waitForFinished();
        *problem = QStringLiteral("no %1 from the writer after %2 announced changes: %3 %4")
                       .arg(waitingFor)
                       .arg(announced)
                       .arg(writer.errorString(), QString::fromLocal8Bit(writer.readAllStandardError()));
        return announced;
    };
    while (announced < kill.after) {
        if (!writer.waitForReadyRead(60000))
            return stopped(QStringLiteral("announcement"));
        announced += writer.readAllStandardOutput().count('\n');
    }
    if (kill.moment != Kill::AtOnce) {
        NextWrite write(fileWrittenBy(kill.moment, location));
        if (!write.wait(60000))
            return stopped(QStringLiteral("write of ") + fileWrittenBy(kill.moment, location));
    }
    writer.kill();
    writer.waitForFinished();
    announced += writer.readAllStandardOutput().count('\n');
    if (writer.exitStatus() != QProcess::CrashExit)
        *problem = QStringLiteral("the writer ended before it was killed: ") +
                   QString::fromLocal8Bit(writer.readAllStandardError());
    return announced;
}

// Replays the new history entries on the log as it was: each must describe a change that happened, and
// together they must lead to the log as it is. The writer saves versions A and B in turn, so the version
// an edit wrote is the other one than its entry keeps.
QStringList replay(const Snapshot& before, const Snapshot& after) {
    QMap<qint64, QStringList> state = before.records;
    QStringList problems;
    for (const Entry& entry : after.history.mid(before.history.size())) {
        const QStringList current = state.value(entry.id);
        const QString here = QStringLiteral("entry %1 of record %2").arg(entry.change).arg(entry.id);
        if (entry.change == QLatin1String("neu")) {
            if (!current.isEmpty())
                problems << here + QStringLiteral(": the record existed already");
            state.insert(entry.id, entry.fields);
        } else if (entry.fields != current) {
            problems
                << here + QStringLiteral(" keeps %1, the record was %2").arg(describe(entry.fields), describe(current));
        } else if (entry.change == QLatin1String("geaendert")) {
            state.insert(entry.id, faults::otherVersion(current));
        } else {
            state.remove(entry.id);
        }
    }
    for (auto it = after.records.cbegin(); it != after.records.cend(); ++it) {
        if (state.value(it.key()) != it.value())
            problems << QStringLiteral("record %1 is %2, the history gives %3")
                            .arg(it.key())
                            .arg(describe(it.value()), describe(state.value(it.key())));
    }
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        if (!after.records.contains(it.key()))
            problems << QStringLiteral("record %1 is missing, the history keeps it").arg(it.key());
    }
    return problems;
}

QStringList tornRecords(const Snapshot& log) {
    QStringList problems;
    for (auto it = log.records.cbegin(); it != log.records.cend(); ++it) {
        if (!isWhole(it.value()))
            problems << QStringLiteral("record %1 is torn: %2").arg(it.key()).arg(describe(it.value()));
    }
    for (const Entry& entry : log.history) {
        if (!isWhole(entry.fields))
            problems << QStringLiteral("entry of record %1 is torn: %2").arg(entry.id).arg(describe(entry.fields));
    }
    return problems;
}

// The random rounds come from one seed, printed so that a failing run can be replayed with
// KFZ_CRASH_SEED=<seed>.
QRandomGenerator& killDice() {
    static QRandomGenerator dice = [] {
        bool given = false;
        const quint32 seed = qEnvironmentVariable("KFZ_CRASH_SEED").toUInt(&given);
        const quint32 used = given ? seed : QRandomGenerator::system()->generate();
        qInfo("random kills from seed %u (KFZ_CRASH_SEED=%u replays them)", used, used);
        return QRandomGenerator(used);
    }();
    return dice;
}

QList<Kill> randomKills(int rounds) {
    QList<Kill> kills;
    for (int i = 0; i < rounds; ++i) {
        const int after = killDice().bounded(1, 100);
        kills.append({after, Kill::Moment(killDice().bounded(3))});
    }
    return kills;
}

} // namespace

// The program killed with SIGKILL in the middle of saving leaves a log that opens cleanly and holds each
// change whole, with its history entry, or not at all.
class tst_crashsafety : public QObject {
    Q_OBJECT
private slots:
    void killedWhileSaving_data();
    void killedWhileSaving();
};

void tst_crashsafety::killedWhileSaving_data() {
    QTest::addColumn<QString>("mode");      // what the writer saves, see crash_writer.cpp
    QTest::addColumn<int>("records");       // in the log before the first round
    QTest::addColumn<QList<Kill>>("kills"); // one round each, the next writer going on with what the last left
    const QString modes[] = {QStringLiteral("edit"), QStringLiteral("add"), QStringLiteral("delete")};
    const int seeded[] = {1, 0, 10000}; // a checkpoint comes about every 500 deletions
    for (int i = 0; i < 3; ++i) {
        const QByteArray mode = modes[i].toLatin1();
        QTest::addRow("%s, killed after the first save", mode.constData())
            << modes[i] << seeded[i] << QList<Kill>{{1, Kill::AtOnce}};
        QTest::addRow("%s, after 20 saves", mode.constData())
            << modes[i] << seeded[i] << QList<Kill>{{20, Kill::AtOnce}};
        QTest::addRow("%s, in the commit after the first save", mode.constData())
            << modes[i] << seeded[i] << QList<Kill>{{1, Kill::InCommit}};
        QTest::addRow("%s, in a commit after 50 saves", mode.constData())
            << modes[i] << seeded[i] << QList<Kill>{{50, Kill::InCommit}};
        QTest::addRow("%s, in a checkpoint", mode.constData())
            << modes[i] << seeded[i] << QList<Kill>{{1, Kill::InCheckpoint}};
        QTest::addRow("%s, restarted after each of 8 random kills", mode.constData())
            << modes[i] << seeded[i] << randomKills(8);
    }
}

void tst_crashsafety::killedWhileSaving() {
    QFETCH(QString, mode);
    QFETCH(int, records);
    QFETCH(QList<Kill>, kills);
    LogFixture log;
    QVERIFY(seed(log.location(), records));
    QString problem;
    std::optional<Snapshot> before = read(log.location(), &problem);
    QVERIFY2(before, qPrintable(problem));

    for (const Kill& kill : kills) {
        const qint64 announced = saveUntilKilled(log.location(), mode, kill, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        std::optional<Snapshot> after = read(log.location(), &problem);
        QVERIFY2(after, qPrintable(QStringLiteral("after %1 changes: %2").arg(announced).arg(problem)));

        // The change in flight when the kill came may be stored, with its entry, or not at all.
        const qint64 stored = after->history.size() - before->history.size();
        qInfo("killed %s after %lld announced changes: %lld stored", momentName(kill.moment), announced, stored);
        QVERIFY2(
            stored == announced || stored == announced + 1,
            qPrintable(QStringLiteral("%1 changes announced, %2 history entries written").arg(announced).arg(stored)));
        QVERIFY(after->history.mid(0, before->history.size()) == before->history);
        const QStringList problems = tornRecords(*after) + replay(*before, *after);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        before = after;
    }
}

KFZ_CORE_TEST_MAIN(tst_crashsafety)

#include "tst_crashsafety.moc"
