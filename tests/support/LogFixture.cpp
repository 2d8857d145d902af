/*
 * Sets up a log for tests on SQLite, PostgreSQL or MariaDB and looks into it from outside the
 * program's own connection. SQLite gets a file in a temporary folder; the servers get one database
 * per process, emptied by the constructor unless told to keep it. The helpers that fill, query or
 * obstruct the log share the connection of check(), which is opened at first use and creates the
 * tables on the way. A missing server or a failed addUse() ends the program, while exec() and
 * refuse() warn and return false.
 */
#include "support/LogFixture.h"

#include "records/base/Schema.h"
#include "records/store/FieldFormat.h"
#include "support/MariaDbServer.h"
#include "support/PgServer.h"
#include "support/RunServers.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

QStringList LogFixture::engines() {
    return {QStringLiteral("sqlite"), QStringLiteral("postgresql"), QStringLiteral("mariadb")};
}

// Belongs in a test's _data function: each row makes the test function run once with that engine's
// name.
void LogFixture::addEngineRows() {
    QTest::addColumn<QString>("engine");
    for (const QString& engine : engines())
        QTest::newRow(qPrintable(engine)) << engine;
}

namespace {

// The server's address for the test database, or empty with the reason. Test programs running at once
// share the run's server, each in a database of its own.
QString serverUri(const QString& engine, QString* why) {
    // Process 4711 uses kfztest_4711. Each later call in the same process asks for the same name,
    // so its fixtures meet in one database.
    const QString name = QStringLiteral("kfztest_%1").arg(QCoreApplication::applicationPid());
    if (engine == QLatin1String("postgresql")) {
        PgServer* server = PgServer::instance();
        if (server && server->createDatabase(name))
            return server->uri(name);
        *why = server ? QStringLiteral("no test database on PostgreSQL") : PgServer::whyNot();
    } else if (engine == QLatin1String("mariadb")) {
        MariaDbServer* server = MariaDbServer::instance();
        if (server && server->createDatabase(name))
            return server->uri(name);
        *why = server ? QStringLiteral("no test database on MariaDB") : MariaDbServer::whyNot();
    }
    // Reached without a reason in `why` when the engine's name is not one of the two above.
    return {};
}

} // namespace

// `why` must point to a string for the server engines; it is written only when the engine is not
// available.
bool LogFixture::available(const QString& engine, QString* why) {
    if (engine == QLatin1String("sqlite") || !serverUri(engine, why).isEmpty())
        return true;
    // In CI every engine must be there: a test that would skip it stops the whole program instead.
    if (runservers::missingFails())
        qFatal("%s is needed in CI: %s", qPrintable(engine), qPrintable(*why));
    return false;
}

// `start` matters only on a server, where Keep leaves the tables of an earlier fixture in place. A
// SQLite log is new with each fixture, as its folder is.
LogFixture::LogFixture(const QString& engine, Start start)
    : m_engine(engine)
    , m_server(engine != QLatin1String("sqlite")) {
    if (!m_server) {
        m_location = m_folder.filePath(QStringLiteral("fahrten.sqlite"));
        return;
    }
    QString why;
    m_location = serverUri(engine, &why);
    if (m_location.isEmpty())
        qFatal("no %s server for the test: %s", qPrintable(engine), qPrintable(why));
    if (start == Keep)
        return;
    // A connection for this step alone, gone when the constructor ends. Tables that the opening
    // itself creates are dropped as well, so the log is left without them until it is opened
    // again.
    records::Database reset = records::Database::open(m_location);
    QSqlQuery drop(reset.connection());
    // A test starts from an empty database, as a new SQLite file does.
    if (!drop.exec(QStringLiteral(
            "DROP TABLE IF EXISTS kfz_Nutzung, Firmenfahrzeuge, kfz_Nutzung_Historie, kfz_Nutzung_Siegel CASCADE")))
        qFatal("cannot empty the test database: %s", qPrintable(drop.lastError().text()));
}

// Opened late, so a fixture can exist without tables until a helper needs them. As long as opening
// fails, each call tries again.
records::Database& LogFixture::check() {
    if (!m_check.isOpen())
        m_check = records::Database::open(m_location);
    return m_check;
}

// Opening the log is what creates its tables; with the connection already open this does nothing.
void LogFixture::createTables() {
    check();
}

// The values fill the question marks in order, so the list must follow the statement.
bool LogFixture::exec(const QString& sql, const QVariantList& values) {
    QSqlQuery query(check().connection());
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return false;
    }
    return true;
}

// Makes the engine itself reject an operation on a table, for one employee's rows or, with an
// empty name, for each row. An employee can be given only for INSERT or UPDATE on a table with a
// Mitarbeiter column, since a DELETE has no NEW row. The trigger's name is fixed, so a second call
// for the same table fails and returns false.
bool LogFixture::refuse(const QString& operation, const QString& table, const QString& employee) {
    // Test names only: pasted into the trigger, as a trigger's body cannot take bound values.
    QStringList statements;
    if (m_engine == QLatin1String("sqlite")) {
        // The blank at the end separates the condition from BEGIN; without an employee nothing is
        // inserted and the text reads "ON kfz_Nutzung BEGIN".
        const QString when =
            employee.isEmpty() ? QString() : QStringLiteral("WHEN NEW.Mitarbeiter = '%1' ").arg(employee);
        statements << QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON %2 %3BEGIN SELECT RAISE(ABORT, 'abgelehnt'); "
                                     "END")
                          .arg(operation, table, when);
    } else if (m_engine == QLatin1String("postgresql")) {
        const QString raise = QStringLiteral("RAISE EXCEPTION 'abgelehnt';");
        // In PostgreSQL a BEFORE trigger must return the row to let it through, hence RETURN NEW
        // for the other employees. Without an employee the exception comes first and no return is
        // needed.
        const QString body =
            employee.isEmpty()
                ? raise
                : QStringLiteral("IF NEW.Mitarbeiter = '%1' THEN %2 END IF; RETURN NEW;").arg(employee, raise);
        // The function outlives the dropping of the tables, which takes only the triggers along,
        // so a later test in the same database has to replace it.
        statements << QStringLiteral("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                     "$$ BEGIN %1 END $$")
                          .arg(body)
                   << QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON %2 FOR EACH ROW EXECUTE FUNCTION refuse()")
                          .arg(operation, table);
    } else {
        // SQLSTATE 45000 is the general state for errors raised by a user's own SQL. A lone SIGNAL
        // can be the whole trigger body; the IF needs BEGIN and END around it.
        const QString signal = QStringLiteral("SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'abgelehnt'");
        const QString body =
            employee.isEmpty()
                ? signal
                : QStringLiteral("BEGIN IF NEW.Mitarbeiter = '%1' THEN %2; END IF; END").arg(employee, signal);
        statements
            << QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON %2 FOR EACH ROW %3").arg(operation, table, body);
    }
    // The order counts on PostgreSQL: the trigger can be created only once its function exists.
    for (const QString& statement : statements) {
        QSqlQuery query(check().connection()); // not prepared: DDL with a body
        if (!query.exec(statement)) {
            qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
            return false;
        }
    }
    return true;
}

// The query runs as it is constructed, so next() can follow directly; a failure gives an empty
// string.
QString LogFixture::databaseUser() {
    QSqlQuery query(QStringLiteral("SELECT ") + check().dialect().currentUser(), check().connection());
    return query.next() ? query.value(0).toString() : QString();
}

// Returns the key of the new row. An empty begin or end and an invalid km are stored as NULL,
// which is how a use still under way is written.
qint64 LogFixture::addUse(const QString& name, const QString& begin, const QString& end, const QVariant& km,
                          const QString& kfz) {
    const records::Dialect& dialect = check().dialect();
    // The engine's own reading of a date text, which takes the forms other programs write (a "T", no
    // seconds), where the program itself sends only its one form.
    const QString date = QStringLiteral("CAST(? AS %1)").arg(dialect.columnType(records::ColumnType::DateTime));
    QSqlQuery query(check().connection());
    // %1 stands twice, so begin and end get the same cast. returningKey() and insertedKey() go
    // together: the key is read back in the way the statement was extended for.
    query.prepare(QStringLiteral("INSERT INTO kfz_Nutzung (Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz) "
                                 "VALUES (?, %1, %1, ?, ?)")
                      .arg(date) +
                  dialect.returningKey());
    // The order must be that of the question marks: employee, begin, end, km, vehicle.
    for (const QVariant& value : {QVariant(name), begin.isEmpty() ? QVariant() : QVariant(begin),
                                  end.isEmpty() ? QVariant() : QVariant(end), km, QVariant(kfz)})
        query.addBindValue(value);
    const auto id = query.exec() ? dialect.insertedKey(query) : std::nullopt;
    if (!id)
        qFatal("cannot add a use: %s", qPrintable(query.lastError().text()));
    return *id;
}

// Two finished uses and an open one, the first and the last with the same vehicle. Tests that
// count or compare seeded rows depend on these values.
void LogFixture::seed() {
    for (const char* registration : {"B-KF 123", "M-AB 9"})
        exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES (?)"), {QString::fromUtf8(registration)});
    addUse(QStringLiteral("Müller, Hans"), QStringLiteral("2024-03-05 08:15:00"), QStringLiteral("2024-03-05 17:40:30"),
           123.5, QStringLiteral("B-KF 123"));
    addUse(QStringLiteral("Schmidt, Eva"), QStringLiteral("2024-03-06 07:00:00"), QStringLiteral("2024-03-06 09:30:00"),
           42.0, QStringLiteral("M-AB 9"));
    // The use without end and km gives the tests a row with NULL in both places.
    addUse(QStringLiteral("Weiß, Jürgen"), QStringLiteral("2024-03-07 10:00:00"), QString(), QVariant(),
           QStringLiteral("B-KF 123"));
}

// Returns -1 when the query fails, so that a missing table is not mistaken for an empty one. The
// table's name is pasted in because a name cannot be bound.
qint64 LogFixture::count(const QString& table) {
    QSqlQuery query(check().connection());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// One text per column in the order of the usage table, or an empty list when no row has the id.
QStringList LogFixture::shown(qint64 id) {
    const records::TableSpec& table = records::usageTable();
    QSqlQuery query(check().connection());
    // Dates as the engine writes them out in an explicit format, never as the driver's typed value: on
    // MariaDB 10.11.18's client library a DATETIME read through a prepared statement comes back empty.
    query.prepare(QStringLiteral("SELECT %1 FROM kfz_Nutzung WHERE id = ?").arg(check().selectList(table)));
    query.addBindValue(id);
    QStringList texts;
    if (query.exec() && query.next()) {
        // The index serves both the column's type and the query's value, so selectList() has to
        // keep the table's column order.
        for (int i = 0; i < table.columns.size(); ++i)
            texts << records::FieldFormat::display(table.columns[i].type, query.value(i));
    }
    return texts;
}

// Ascending, so the last one is the highest key. A failed query gives an empty list, as next()
// then returns false.
QList<qint64> LogFixture::ids() {
    QList<qint64> result;
    QSqlQuery query(check().connection());
    query.exec(QStringLiteral("SELECT id FROM kfz_Nutzung ORDER BY id"));
    while (query.next())
        result << query.value(0).toLongLong();
    return result;
}

QStringList LogFixture::vehicles() {
    QSqlQuery query(check().connection());
    query.exec(QStringLiteral("SELECT Kennzeichen FROM Firmenfahrzeuge ORDER BY id"));
    QStringList list;
    while (query.next())
        list << query.value(0).toString();
    return list;
}

// A sound file gives the single line "ok", which is SQLite's own answer; anything else is a list
// of problems or the error that prevented the check.
QStringList LogFixture::integrity(const QString& path) {
    const QString name = QStringLiteral("kfz-test-integrity");
    QStringList result;
    {
        // The inner block ends the life of `db` and `query` before removeDatabase(), which must
        // not meet a connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            result << db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
                result << query.lastError().text();
            while (query.next())
                result << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}
