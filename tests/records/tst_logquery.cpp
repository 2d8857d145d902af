#include "records/store/LogQuery.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

using records::LogQuery;

// Reads of the log built by LogQuery, over every engine: a keyset read in pages meets every record once,
// in the order of one read of the whole log, also where starts are missing or repeat.
class tst_logquery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void pagesMeetEveryRecordOnceInOrder_data();
    void pagesMeetEveryRecordOnceInOrder();
    void wholeLogByStartFollowsAnIndex();
    void aVehiclesPeriodIsARangeOfAnIndex();

private:
    QList<qint64> read(LogQuery::Direction direction, int page);

    EngineLog m_log;
    QList<qint64> m_byStart; // the ids as the order by start has them
};

void tst_logquery::initTestCase_data() {
    LogFixture::addEngineRows();
}

void tst_logquery::init() {
    KFZ_FETCH_ENGINE(engine);
    m_log.start(engine, EngineLog::TablesOnly);
    // Repeated starts, missing ones between the others, and ids that do not follow the starts.
    const QStringList starts{"2024-03-05 08:00:00", "", "2024-03-01 08:00:00",
                             "2024-03-05 08:00:00", "", "2024-02-29 23:59:59",
                             "2024-03-05 08:00:00", "", "2024-03-01 08:00:00"};
    QList<qint64> ids;
    for (const QString& start : starts)
        ids << m_log->addUse(QStringLiteral("Fahrer"), start, {}, 1.0, QStringLiteral("B-KF 1"));
    // By start, equal ones by id, those without a start last.
    m_byStart = {ids[5], ids[2], ids[8], ids[0], ids[3], ids[6], ids[1], ids[4], ids[7]};
}

void tst_logquery::cleanup() {
    m_log.end();
}

// The ids by start, read `page` at a time from the place the last page ended (0: all at once).
QList<qint64> tst_logquery::read(LogQuery::Direction direction, int page) {
    records::Database& db = m_log->check();
    QList<qint64> ids;
    std::optional<QVariantList> place;
    while (true) {
        LogQuery query(db, records::usageTable());
        query.orderBy(LogQuery::byStart(), direction).limit(page);
        if (place)
            query.from(LogQuery::From::After);
        QSqlQuery sql(db.connection());
        if (!sql.prepare(query.sql()))
            qFatal("%s: %s", qPrintable(query.sql()), qPrintable(sql.lastError().text()));
        query.bindValues(sql);
        if (place)
            LogQuery::bindPlace(sql, *place);
        if (!sql.exec())
            qFatal("%s: %s", qPrintable(query.sql()), qPrintable(sql.lastError().text()));
        int rows = 0;
        while (sql.next()) {
            ++rows;
            ids << sql.value(0).toLongLong();
            const QVariant start = sql.value(1 + records::usage::Nutzung_Beginn);
            place = QVariantList{QVariant(start.isNull()), start, ids.last()};
        }
        if (page == 0 || rows < page || ids.size() > 100) // a place that does not move on must not loop
            return ids;
    }
}

void tst_logquery::pagesMeetEveryRecordOnceInOrder_data() {
    QTest::addColumn<LogQuery::Direction>("direction");
    QTest::addColumn<int>("page");
    for (const int page : {1, 2, 4}) {
        QTest::addRow("forward by %d", page) << LogQuery::Direction::Ascending << page;
        QTest::addRow("backward by %d", page) << LogQuery::Direction::Descending << page;
    }
}

void tst_logquery::pagesMeetEveryRecordOnceInOrder() {
    QFETCH(LogQuery::Direction, direction);
    QFETCH(int, page);
    const QList<qint64> whole = read(direction, 0);
    QList<qint64> expected = m_byStart;
    if (direction == LogQuery::Direction::Descending)
        std::reverse(expected.begin(), expected.end());
    QCOMPARE(whole, expected);
    QCOMPARE(read(direction, page), whole);
}

// A listing of the whole log by start is read along an index, not sorted: also on a log of ours from
// before that index, once it is opened for writing. MariaDB indexes no expressions and sorts.
void tst_logquery::wholeLogByStartFollowsAnIndex() {
    QFETCH_GLOBAL(QString, engine);
    if (engine == QLatin1String("mariadb"))
        QSKIP("MariaDB indexes no expression such as Nutzung_Beginn IS NULL");
    QSqlQuery drop(m_log->check().connection());
    QVERIFY2(drop.exec(QStringLiteral("DROP INDEX kfz_Nutzung_Reihenfolge")), qPrintable(drop.lastError().text()));
    records::Database db = records::Database::open(m_log->location());
    QVERIFY(db.isOpen());

    LogQuery query(db, records::usageTable());
    query.orderBy(LogQuery::byStart());
    QSqlQuery plan(db.connection());
    const bool server = m_log->isServer();
    // With sorting priced out, PostgreSQL still sorts where no index gives the order.
    QVERIFY(!server || plan.exec(QStringLiteral("SET enable_sort = off")));
    QVERIFY2(plan.exec((server ? QStringLiteral("EXPLAIN ") : QStringLiteral("EXPLAIN QUERY PLAN ")) + query.sql()),
             qPrintable(plan.lastError().text()));
    QStringList steps;
    while (plan.next())
        steps << plan.value(server ? 0 : 3).toString();
    QVERIFY(!steps.isEmpty());
    for (const QString& step : steps)
        QVERIFY2(!step.contains(QLatin1String("TEMP B-TREE")) && !step.contains(QLatin1String("Sort")),
                 qPrintable(steps.join(QLatin1Char('\n'))));
}

// One vehicle's uses of a period, as the report reads them vehicle by vehicle, are a range of an index
// on SQLite, where dates are compared converted: not every use of the vehicle looked at.
void tst_logquery::aVehiclesPeriodIsARangeOfAnIndex() {
    QFETCH_GLOBAL(QString, engine);
    if (engine != QLatin1String("sqlite"))
        QSKIP("the servers compare dates as stored, along the index on the registration");
    records::Database db = records::Database::open(m_log->location());
    QVERIFY(db.isOpen());
    LogQuery query(db, records::usageTable());
    const records::Dialect& dialect = db.dialect();
    const QString start = dialect.comparableDate(QStringLiteral("Nutzung_Beginn"));
    const QString date = dialect.value(records::ColumnType::DateTime, QStringLiteral("%1"));
    query.where(QStringLiteral("kfz = %1").arg(query.bind(QStringLiteral("B-KF 123"))));
    query.where(start + QStringLiteral(" >= ") + date.arg(query.bind(QStringLiteral("2024-03-01 00:00:00"))));
    query.where(start + QStringLiteral(" <= ") + date.arg(query.bind(QStringLiteral("2024-03-31 23:59:59"))));
    query.orderBy(LogQuery::byStart());
    QSqlQuery plan(db.connection());
    QVERIFY2(plan.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + query.sql()), qPrintable(plan.lastError().text()));
    query.bindValues(plan);
    QVERIFY2(plan.exec(), qPrintable(plan.lastError().text()));
    QStringList steps;
    while (plan.next())
        steps << plan.value(3).toString();
    QVERIFY2(steps.join(QLatin1Char('\n')).contains(QLatin1String("USING INDEX kfz_Nutzung_kfz_Zeit (kfz=? AND")),
             qPrintable(steps.join(QLatin1Char('\n'))));
}

KFZ_CORE_TEST_MAIN(tst_logquery)
#include "tst_logquery.moc"
