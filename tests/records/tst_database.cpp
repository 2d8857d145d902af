#include "FakePgServer.h"
#include "records/dialects/MariaDbDialect.h"
#include "records/dialects/MariaDbLocation.h"
#include "records/dialects/PostgresDialect.h"
#include "records/dialects/PostgresLocation.h"
#include "records/store/Database.h"
#include "records/store/Vehicles.h"
#include "support/LogFixture.h"
#include "support/MariaDbServer.h"
#include "support/PgServer.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QFile>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

using records::Database;
using records::MariaDbLocation;
using records::PostgresLocation;

namespace {

QStringList tables(const Database& db) {
    QStringList names;
    QSqlQuery query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
                    db.connection());
    while (query.next())
        names << query.value(0).toString();
    return names;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a SQLite file with the given statements, through a connection of its own.
void makeSqlite(const QString& path, const QStringList& statements) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString& statement : statements)
            QVERIFY(QSqlQuery(db).exec(statement));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
}

// A port on the loopback address where nothing listens.
int closedPort() {
    const FakePgServer probe;
    return probe.port(); // closed again when the probe goes
}

// An address on the engine's test server, for database `name`.
QString testServerUri(const QString& engine, const QString& name) {
    if (engine == QLatin1String("postgresql"))
        return PgServer::instance()->uri(name);
    return MariaDbServer::instance()->uri(name);
}

} // namespace

class tst_database : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void createsTablesInNewOrEmptyFile_data();
    void createsTablesInNewOrEmptyFile();
    void refusesWhatIsNotOurs_data();
    void refusesWhatIsNotOurs();
    void addsHistoryToAnOlderLog();
    void checksALogOfOursOnEveryEngine_data();
    void checksALogOfOursOnEveryEngine();
    void parsesServerLocations_data();
    void parsesServerLocations();
    void refusesUnreadableServerLocations_data();
    void refusesUnreadableServerLocations();
    void unreachableServerNamesHostAndDatabase_data();
    void unreachableServerNamesHostAndDatabase();
    void connectionRefusals_data();
    void connectionRefusals();
    void connectProblemsFromTheirWords();
    void olderServerIsRefused();
    void serverVersions_data();
    void serverVersions();
    void serverErrorsNameTheVersion_data();
    void serverErrorsNameTheVersion();
    void emptyServerDatabaseIsANewLog_data();
    void emptyServerDatabaseIsANewLog();
    void mariaDbPasswordFromTheOptionFile();
    void roleWithoutGrantsIsToldTheMissingRight();

private:
    QTemporaryDir m_home; // HOME: no option or password file of the machine's user takes part
};

void tst_database::initTestCase() {
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qunsetenv("PGPASSWORD");
    qunsetenv("MYSQL_PWD");
}

void tst_database::createsTablesInNewOrEmptyFile_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("new file") << false;
    QTest::newRow("empty file") << true;
}

void tst_database::createsTablesInNewOrEmptyFile() {
    QFETCH(bool, fileExists);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("fahrten.sqlite"));
    if (fileExists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Database db = Database::open(path);
    QVERIFY2(db.isOpen(), db.openError() ? qPrintable(db.openError()->message) : "");
    QCOMPARE(tables(db), (QStringList{"Firmenfahrzeuge", "kfz_Nutzung", "kfz_Nutzung_Historie", "kfz_Nutzung_Siegel"}));
}

void tst_database::refusesWhatIsNotOurs_data() {
    QTest::addColumn<QStringList>("statements"); // empty: a text file
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a database") << QStringList() << "keine SQLite-Datenbank";
    QTest::newRow("foreign tables") << QStringList{"CREATE TABLE kunden (id INTEGER, name TEXT)"}
                                    << "enthält nicht die Tabellen kfz_Nutzung und Firmenfahrzeuge";
    QTest::newRow("only one of the two tables")
        << QStringList{"CREATE TABLE kfz_Nutzung (id INTEGER PRIMARY KEY, Mitarbeiter TEXT, Nutzung_Beginn TEXT, "
                       "Nutzung_Ende TEXT, km REAL, kfz TEXT)"}
        << "enthält nicht die Tabellen";
    QTest::newRow("a column missing")
        << QStringList{"CREATE TABLE kfz_Nutzung (id INTEGER PRIMARY KEY, Mitarbeiter TEXT, Nutzung_Beginn TEXT, "
                       "Nutzung_Ende TEXT, kfz TEXT)",
                       "CREATE TABLE Firmenfahrzeuge (id INTEGER PRIMARY KEY, Kennzeichen TEXT)",
                       "CREATE TABLE kfz_Nutzung_Historie (x)"}
        << "fehlen Spalten";
}

void tst_database::refusesWhatIsNotOurs() {
    QFETCH(QStringList, statements);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("fremd.db"));
    if (statements.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Dies ist ein Brief, keine Datenbank.\n");
    } else {
        makeSqlite(path, statements);
    }
    const QByteArray before = contents(path);

    {
        Database db = Database::open(path);
        QVERIFY(!db.isOpen());
        QVERIFY(db.openError());
        QCOMPARE(db.openError()->kind, records::StoreError::Kind::Open);
        QVERIFY2(db.openError()->message.contains(path), qPrintable(db.openError()->message));
        QVERIFY2(db.openError()->message.contains(reason), qPrintable(db.openError()->message));
    }
    QCOMPARE(contents(path), before);
}

void tst_database::addsHistoryToAnOlderLog() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("alt.sqlite"));
    makeSqlite(path, {"CREATE TABLE kfz_Nutzung (id INTEGER PRIMARY KEY, Mitarbeiter TEXT, Nutzung_Beginn TEXT, "
                      "Nutzung_Ende TEXT, km REAL, kfz TEXT)",
                      "CREATE TABLE Firmenfahrzeuge (id INTEGER PRIMARY KEY, Kennzeichen TEXT)",
                      "INSERT INTO kfz_Nutzung (Mitarbeiter) VALUES ('Alt')"});
    Database db = Database::open(path);
    QVERIFY(db.isOpen());
    QVERIFY(tables(db).contains(QStringLiteral("kfz_Nutzung_Historie")));
    QSqlQuery query(QStringLiteral("SELECT Mitarbeiter FROM kfz_Nutzung"), db.connection());
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("Alt"));
}

void tst_database::checksALogOfOursOnEveryEngine_data() {
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("change");      // made to a log of ours before it is opened again
    QTest::addColumn<QStringList>("refusal"); // parts of the refusal; empty when the log opens
    for (const QString& engine : LogFixture::engines()) {
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::addRow("%s: %s", qPrintable(engine), name) << engine;
        };
        row("ours") << "" << QStringList();
        row("a column missing") << "ALTER TABLE kfz_Nutzung DROP COLUMN km"
                                << QStringList{"Der Tabelle kfz_Nutzung fehlen Spalten", "km"};
        row("a history column missing") << "ALTER TABLE kfz_Nutzung_Historie DROP COLUMN Benutzer"
                                        << QStringList{"Der Tabelle kfz_Nutzung_Historie fehlen Spalten", "Benutzer"};
        row("the vehicles missing") << "DROP TABLE Firmenfahrzeuge"
                                    << QStringList{"enthält nicht die Tabellen kfz_Nutzung und Firmenfahrzeuge"};
        row("an index missing") << "DROP INDEX kfz_Nutzung_Beginn" << QStringList();
    }
}

// A log of ours is taken as it is, an index it lacks is added, and a table without one of our columns is
// refused without a change, on every engine however it looks at the tables.
void tst_database::checksALogOfOursOnEveryEngine() {
    QFETCH(QString, engine);
    QFETCH(QString, change);
    QFETCH(QStringList, refusal);
    QString why;
    if (!LogFixture::available(engine, &why))
        KFZ_SKIP_OR_FAIL(qPrintable(why));
    LogFixture log(engine);
    if (engine == QLatin1String("mariadb") && change.startsWith(QLatin1String("DROP INDEX")))
        change += QStringLiteral(" ON kfz_Nutzung");
    // Made, and looked at afterwards, through a connection of its own.
    Database created = Database::open(log.location());
    QVERIFY(created.isOpen());
    QSqlQuery probe(created.connection());
    // The next case's fixture opens the server's database as a log of ours.
    const auto dropTables = qScopeGuard([&probe] {
        probe.exec(QStringLiteral(
            "DROP TABLE IF EXISTS kfz_Nutzung, Firmenfahrzeuge, kfz_Nutzung_Historie, kfz_Nutzung_Siegel"));
    });
    QVERIFY2(change.isEmpty() || probe.exec(change), qPrintable(probe.lastError().text()));
    {
        Database db = Database::open(log.location());
        if (refusal.isEmpty()) {
            QVERIFY2(db.isOpen(), db.openError() ? qPrintable(db.openError()->message) : "");
            QVERIFY(db.hasHistory());
        } else {
            QVERIFY(!db.isOpen());
            QCOMPARE(db.openError()->kind, records::StoreError::Kind::Open);
            for (const QString& part : refusal)
                QVERIFY2(db.openError()->message.contains(part), qPrintable(db.openError()->message));
        }
    }
    // A refused log keeps what it lacked; one of ours has every index.
    const bool hasKm = probe.exec(QStringLiteral("SELECT km FROM kfz_Nutzung WHERE 1 = 0"));
    QCOMPARE(hasKm, !change.contains(QStringLiteral("km")));
    if (refusal.isEmpty()) {
        const QString sql = engine == QLatin1String("sqlite")
                                ? "SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'kfz_Nutzung_Beginn'"
                            : engine == QLatin1String("postgresql")
                                ? "SELECT indexname FROM pg_indexes WHERE indexname = 'kfz_nutzung_beginn'"
                                : "SELECT index_name FROM information_schema.statistics WHERE table_schema = "
                                  "DATABASE() AND index_name = 'kfz_Nutzung_Beginn'";
        QVERIFY2(probe.exec(sql), qPrintable(probe.lastError().text()));
        QVERIFY(probe.next());
    }
}

void tst_database::parsesServerLocations_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("shown");
    QTest::newRow("full") << "postgresql://anna:geheim@db.firma.de:5433/fahrten"
                          << "anna"
                          << "db.firma.de"
                          << "5433"
                          << "fahrten"
                          << "postgresql://anna@db.firma.de:5433/fahrten";
    QTest::newRow("short prefix") << "postgres://server/log"
                                  << ""
                                  << "server"
                                  << ""
                                  << "log"
                                  << "postgresql://server/log";
    QTest::newRow("socket folder as option") << "postgresql:///log?host=/run/pg&port=6000"
                                             << ""
                                             << "/run/pg"
                                             << "6000"
                                             << "log"
                                             << "postgresql:///run/pg:6000/log";
    QTest::newRow("encoded password") << "postgresql://bob:p%40ss%2Fw@h/d"
                                      << "bob"
                                      << "h"
                                      << ""
                                      << "d"
                                      << "postgresql://bob@h/d";
    QTest::newRow("mariadb") << "mariadb://anna:geheim@db.firma.de:3307/fahrten"
                             << "anna"
                             << "db.firma.de"
                             << "3307"
                             << "fahrten"
                             << "mariadb://anna@db.firma.de:3307/fahrten";
    QTest::newRow("mysql with a socket") << "mysql://kfz@localhost/log?socket=/run/mysqld/mysqld.sock"
                                         << "kfz"
                                         << "localhost"
                                         << ""
                                         << "log"
                                         << "mariadb://kfz@localhost/log?socket=/run/mysqld/mysqld.sock";
    QTest::newRow("mariadb, no user, encoded password") << "mariadb://:p%40ss@h/d"
                                                        << ""
                                                        << "h"
                                                        << ""
                                                        << "d"
                                                        << "mariadb://h/d";
}

namespace {

// The parts of a server address, as either engine's parser reads it.
struct Parts {
    QString error, user, host, port, database, shown;
};

Parts partsOf(const QString& uri) {
    if (MariaDbLocation::isAddress(uri)) {
        const auto where = MariaDbLocation::parse(uri);
        const QString port = where.port > 0 ? QString::number(where.port) : QString();
        return {where.error, where.user, where.host, port, where.database, where.displayName()};
    }
    const auto where = PostgresLocation::parse(uri);
    return {where.error, where.user, where.host, where.port, where.database, where.displayName()};
}

} // namespace

void tst_database::parsesServerLocations() {
    QFETCH(QString, uri);
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, database);
    QFETCH(QString, shown);
    const Parts where = partsOf(uri);
    QVERIFY2(where.error.isEmpty(), qPrintable(where.error));
    QCOMPARE(where.user, user);
    QCOMPARE(where.host, host);
    QCOMPARE(where.port, port);
    QCOMPARE(where.database, database);
    QCOMPARE(where.shown, shown);
}

void tst_database::refusesUnreadableServerLocations_data() {
    QTest::addColumn<QString>("uri");
    QTest::newRow("no database") << "mariadb://anna@server";
    QTest::newRow("unknown option") << "mariadb://anna@server/log?sslmode=require";
    QTest::newRow("option that would start another") << "mariadb://anna@server/log?socket=/tmp/a;CLIENT_COMPRESS";
}

void tst_database::refusesUnreadableServerLocations() {
    QFETCH(QString, uri);
    QVERIFY(!partsOf(uri).error.isEmpty());
    const Database db = Database::open(uri);
    QVERIFY(!db.isOpen());
    QCOMPARE(db.openError()->kind, records::StoreError::Kind::Open);
}

void tst_database::unreachableServerNamesHostAndDatabase_data() {
    QTest::addColumn<QString>("uri");
    QTest::newRow("postgresql") << "postgresql://anna:SehrGeheim@/fahrten?host=%1/kein-server&port=5999";
    QTest::newRow("mariadb") << "mariadb://anna:SehrGeheim@localhost/fahrten?socket=%1/kein-server";
}

void tst_database::unreachableServerNamesHostAndDatabase() {
    QFETCH(QString, uri);
    QTemporaryDir nowhere;
    uri = uri.arg(nowhere.path());
    Database db = Database::open(uri);
    QVERIFY(!db.isOpen());
    const QString message = db.openError()->message;
    QVERIFY2(message.contains(QStringLiteral("fahrten")), qPrintable(message));
    QVERIFY2(message.contains(nowhere.path() + QStringLiteral("/kein-server")), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("Geheim")), qPrintable(message));
}

void tst_database::connectionRefusals_data() {
    // "fake": a fake PostgreSQL server refusing with `state` and `words`; an engine: its test server.
    QTest::addColumn<QString>("server");
    // FAKE: the fake server's port; CLOSED: a port where nothing listens; SERVER(name): the test server's
    // address of database `name`; WRONG: that address with a wrong password; NONE: with none.
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("cause"); // a part of the German sentence
    QTest::addColumn<QString>("engine");
    const QString pg = QStringLiteral("PostgreSQL");
    const QString maria = QStringLiteral("MariaDB");
    QTest::newRow("postgresql: closed port") << ""
                                             << "postgresql://anna@127.0.0.1:CLOSED/fahrten" << QByteArray() << ""
                                             << "Der Server antwortet nicht." << pg;
    QTest::newRow("postgresql: no socket") << ""
                                           << "postgresql://anna@/fahrten?host=/nonexistent" << QByteArray() << ""
                                           << "Der Server antwortet nicht." << pg;
    QTest::newRow("postgresql: unknown name") << ""
                                              << "postgresql://anna@kein-server.invalid/fahrten" << QByteArray() << ""
                                              << "Den Servernamen kennt das Netz nicht." << pg;
    QTest::newRow("postgresql: password refused")
        << "fake"
        << "postgresql://anna:Zauberwort@127.0.0.1:FAKE/fahrten" << QByteArray("28P01")
        << "password authentication failed for user \"anna\""
        << "lehnt Benutzer oder Kennwort ab" << pg;
    QTest::newRow("postgresql: password echoed")
        << "fake"
        << "postgresql://anna:Zauberwort@127.0.0.1:FAKE/fahrten" << QByteArray("28P01")
        << "password authentication failed: Kennwort PASSWORD ist falsch"
        << "Kennwort ******** ist falsch" << pg;
    QTest::newRow("postgresql: no password") << "fake"
                                             << "postgresql://anna@127.0.0.1:FAKE/fahrten" << QByteArray() << ""
                                             << "es ist aber keines angegeben" << pg;
    QTest::newRow("postgresql: database missing")
        << "postgresql"
        << "SERVER(kfz_gibt_es_nicht)" << QByteArray() << ""
        << "Die Datenbank „kfz_gibt_es_nicht“ gibt es auf diesem Server nicht." << pg;
    QTest::newRow("postgresql: SSL required by the server")
        << "fake"
        << "postgresql://anna:Zauberwort@127.0.0.1:FAKE/fahrten" << QByteArray("28000")
        << "no pg_hba.conf entry for host \"127.0.0.1\", user \"anna\", database \"fahrten\", no encryption"
        << "verschlüsselte Verbindung (SSL)" << pg;
    QTest::newRow("postgresql: SSL asked, not offered")
        << "fake"
        << "postgresql://anna:Zauberwort@127.0.0.1:FAKE/fahrten?sslmode=require" << QByteArray() << ""
        << "die der Server nicht anbietet" << pg;
    QTest::newRow("postgresql: too many connections") << "fake"
                                                      << "postgresql://anna:Zauberwort@127.0.0.1:FAKE/fahrten"
                                                      << QByteArray("53300") << "sorry, too many clients already"
                                                      << "zu viele Verbindungen" << pg;
    QTest::newRow("mariadb: closed port") << ""
                                          << "mariadb://anna@127.0.0.1:CLOSED/fahrten" << QByteArray() << ""
                                          << "Der Server antwortet nicht." << maria;
    QTest::newRow("mariadb: no socket") << ""
                                        << "mariadb://anna@localhost/fahrten?socket=/nonexistent/kein.sock"
                                        << QByteArray() << ""
                                        << "Der Server antwortet nicht." << maria;
    QTest::newRow("mariadb: unknown name") << ""
                                           << "mariadb://anna@kein-server.invalid/fahrten" << QByteArray() << ""
                                           << "Den Servernamen kennt das Netz nicht." << maria;
    QTest::newRow("mariadb: password refused") << "mariadb"
                                               << "WRONG" << QByteArray() << ""
                                               << "lehnt Benutzer oder Kennwort ab" << maria;
    QTest::newRow("mariadb: no password") << "mariadb"
                                          << "NONE" << QByteArray() << ""
                                          << "es ist aber keines angegeben" << maria;
    QTest::newRow("mariadb: database missing")
        << "mariadb"
        << "SERVER(kfz_gibt_es_nicht)" << QByteArray() << ""
        << "Die Datenbank „kfz_gibt_es_nicht“ gibt es auf diesem Server nicht." << maria;
}

// Each cause the engines' clients tell apart gets its German sentence with the next step, and the
// engine's own words after it in one line, without the password and without the driver's English.
void tst_database::connectionRefusals() {
    QFETCH(QString, server);
    QFETCH(QString, uri);
    QFETCH(QByteArray, state);
    QFETCH(QString, words);
    QFETCH(QString, cause);
    QFETCH(QString, engine);
    FakePgServer fake;
    if (server == QLatin1String("fake")) {
        QVERIFY(fake.listening());
        if (!state.isEmpty())
            fake.refuseWith(state, words);
        fake.start();
        uri.replace(QStringLiteral("FAKE"), QString::number(fake.port()));
    } else if (!server.isEmpty()) {
        QString why;
        if (!LogFixture::available(server, &why))
            KFZ_SKIP_OR_FAIL(qPrintable(why));
        const QString address = testServerUri(server, QStringLiteral("kfz_verweigert"));
        const QString withPassword = QStringLiteral("kfz:%1@").arg(MariaDbServer::password());
        if (uri == QLatin1String("WRONG"))
            uri = QString(address).replace(withPassword, QStringLiteral("kfz:Zauberwort@"));
        else if (uri == QLatin1String("NONE"))
            uri = QString(address).replace(withPassword, QStringLiteral("kfz@"));
        else
            uri = testServerUri(server, uri.section(QLatin1Char('('), 1).chopped(1));
    }
    uri.replace(QStringLiteral("CLOSED"), QString::number(closedPort()));

    const Database db = Database::open(uri);
    QVERIFY(!db.isOpen());
    const QString message = db.openError()->message;
    QVERIFY2(message.contains(QStringLiteral("Keine Verbindung zum Server")), qPrintable(message));
    QVERIFY2(message.contains(cause), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("\n(%1 meldet: ").arg(engine)), qPrintable(message));
    QVERIFY2(message.endsWith(QLatin1Char(')')), qPrintable(message));
    for (const char* forbidden : {"\t", "Unable to connect", "QPSQL", "QMYSQL", "Zauberwort"})
        QVERIFY2(!message.contains(QLatin1String(forbidden)), qPrintable(message));
    if (engine == QLatin1String("MariaDB"))
        QVERIFY2(!message.contains(QStringLiteral("pgpass")), qPrintable(message));
    if (cause.contains(QStringLiteral("Kennwort ab")) || cause.contains(QStringLiteral("keines angegeben")))
        QVERIFY2(message.contains(engine == QLatin1String("MariaDB") ? QStringLiteral("~/.my.cnf")
                                                                     : QStringLiteral("~/.pgpass")),
                 qPrintable(message));
}

// What the test servers cannot be made to say: the server's words in German, limits of the MariaDB
// server and of its users.
void tst_database::connectProblemsFromTheirWords() {
    using records::ConnectProblem;
    QCOMPARE(records::PostgresDialect::connectProblem(
                 QStringLiteral("FATAL:  Passwort-Authentifizierung für Benutzer »anna« fehlgeschlagen")),
             ConnectProblem::PasswordRefused);
    QCOMPARE(records::PostgresDialect::connectProblem(QStringLiteral("FATAL:  Datenbank »x« existiert nicht")),
             ConnectProblem::DatabaseMissing);
    QCOMPARE(records::PostgresDialect::connectProblem(
                 QStringLiteral("konnte Hostnamen »x« nicht in Adresse übersetzen: Name or service not known")),
             ConnectProblem::UnknownHost);
    QCOMPARE(records::PostgresDialect::connectProblem(
                 QStringLiteral("FATAL:  remaining connection slots are reserved for non-replication superuser "
                                "connections")),
             ConnectProblem::TooManyConnections);
    const auto maria = [](const char* code, const char* text) {
        return records::MariaDbDialect::connectProblem(QSqlError(QStringLiteral("QMYSQL: Unable to connect"),
                                                                 QString::fromUtf8(text), QSqlError::ConnectionError,
                                                                 QString::fromLatin1(code)));
    };
    QCOMPARE(maria("1040", "Too many connections"), ConnectProblem::TooManyConnections);
    QCOMPARE(maria("1203", "User kfz already has more than 'max_user_connections' active connections"),
             ConnectProblem::TooManyConnections);
    QCOMPARE(maria("2026", "TLS/SSL error: SSL is required, but the server does not support it"),
             ConnectProblem::SslUnavailable);
    QCOMPARE(maria("1044", "Access denied for user 'anna'@'%' to database 'fahrten'"), ConnectProblem::DatabaseDenied);
}

// A server older than the oldest the program supports is refused as soon as it answers, both versions
// named; nothing is asked of it beyond its version.
void tst_database::olderServerIsRefused() {
    FakePgServer server;
    QVERIFY(server.listening());
    server.acceptAs("12.22 (Debian 12.22-1.pgdg120+1)");
    server.start();
    const Database db =
        Database::open(QStringLiteral("postgresql://anna:Zauberwort@127.0.0.1:%1/fahrten").arg(server.port()));
    QVERIFY(!db.isOpen());
    const QString message = db.openError()->message;
    QVERIFY2(message.contains(QStringLiteral("Der Server ist PostgreSQL 12.22; das Programm braucht mindestens "
                                             "PostgreSQL 13.")),
             qPrintable(message));
}

void tst_database::serverVersions_data() {
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("version"); // as the server says it
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tooOld"); // empty: supported
    QTest::newRow("PostgreSQL 12") << "postgresql"
                                   << "12.22 (Debian 12.22-1)"
                                   << "PostgreSQL 12.22"
                                   << "PostgreSQL 13";
    QTest::newRow("PostgreSQL 13") << "postgresql"
                                   << "13.23"
                                   << "PostgreSQL 13.23"
                                   << "";
    QTest::newRow("PostgreSQL 18") << "postgresql"
                                   << "18.1"
                                   << "PostgreSQL 18.1"
                                   << "";
    QTest::newRow("MariaDB 10.5") << "mariadb"
                                  << "10.5.23-MariaDB-0+deb11u1"
                                  << "MariaDB 10.5.23"
                                  << "MariaDB 10.6";
    QTest::newRow("MariaDB 10.6") << "mariadb"
                                  << "10.6.19-MariaDB"
                                  << "MariaDB 10.6.19"
                                  << "";
    QTest::newRow("MariaDB 11.8") << "mariadb"
                                  << "11.8.3-MariaDB-0+deb13u1 from Debian"
                                  << "MariaDB 11.8.3"
                                  << "";
    QTest::newRow("MySQL") << "mariadb"
                           << "8.0.36"
                           << "MySQL 8.0.36"
                           << "";
}

void tst_database::serverVersions() {
    QFETCH(QString, engine);
    QFETCH(QString, version);
    QFETCH(QString, name);
    QFETCH(QString, tooOld);
    const records::ServerVersion read = engine == QLatin1String("postgresql")
                                            ? records::PostgresDialect::describeVersion(version)
                                            : records::MariaDbDialect::describeVersion(version);
    QCOMPARE(read.name, name);
    QCOMPARE(read.tooOld, tooOld);
}

void tst_database::serverErrorsNameTheVersion_data() {
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("postgresql") << "postgresql"
                                << "PostgreSQL 1";
    QTest::newRow("mariadb") << "mariadb"
                             << "MariaDB 1";
}

void tst_database::serverErrorsNameTheVersion() {
    QFETCH(QString, engine);
    QFETCH(QString, prefix);
    QString why;
    if (!LogFixture::available(engine, &why))
        KFZ_SKIP_OR_FAIL(qPrintable(why));
    LogFixture log(engine);
    Database db = Database::open(log.location());
    QVERIFY(db.isOpen());
    QVERIFY2(db.serverVersion().startsWith(prefix), qPrintable(db.serverVersion()));
    QSqlQuery query(db.connection());
    QVERIFY(!query.exec(QStringLiteral("SELECT gibt_es_nicht FROM kfz_Nutzung")));
    const QString message = db.engineError(query.lastError(), QStringLiteral("Das Lesen der Fahrten")).message;
    QVERIFY2(message.contains(QStringLiteral("(%1 meldet: ").arg(db.serverVersion())), qPrintable(message));
}

void tst_database::emptyServerDatabaseIsANewLog_data() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("postgresql") << "postgresql";
    QTest::newRow("mariadb") << "mariadb";
}

// A reading command on a database where no desk has written yet: a new log, not someone else's.
void tst_database::emptyServerDatabaseIsANewLog() {
    QFETCH(QString, engine);
    QString why;
    if (!LogFixture::available(engine, &why))
        KFZ_SKIP_OR_FAIL(qPrintable(why));
    LogFixture log(engine);
    records::OpenOptions reading;
    reading.readOnly = true;
    const Database db = Database::open(log.location(), reading);
    QVERIFY(!db.isOpen());
    const QString message = db.openError()->message;
    QVERIFY2(message.contains(QStringLiteral("ist neu und noch leer")), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("dieses Programms")), qPrintable(message));
}

// MariaDB's clients take the password from the [client] group of ~/.my.cnf; so does the program.
void tst_database::mariaDbPasswordFromTheOptionFile() {
    QString why;
    if (!LogFixture::available(QStringLiteral("mariadb"), &why))
        KFZ_SKIP_OR_FAIL(qPrintable(why));
    LogFixture log(QStringLiteral("mariadb"));
    const QString withoutPassword =
        QString(log.location())
            .replace(QStringLiteral("kfz:%1@").arg(MariaDbServer::password()), QStringLiteral("kfz@"));
    QVERIFY(withoutPassword != log.location());
    QVERIFY(!Database::open(withoutPassword).isOpen());

    QFile options(QDir(m_home.path()).filePath(QStringLiteral(".my.cnf")));
    const auto removeOptions = qScopeGuard([&options] { options.remove(); });
    QVERIFY(options.open(QIODevice::WriteOnly));
    options.write("# Kfz-Nutzung\n[mysqld]\npassword=falsch\n\n[client]\nuser = jemand\npassword = \"" +
                  MariaDbServer::password().toUtf8() + "\"\n");
    options.close();
    QVERIFY(options.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteOther));
    QVERIFY(!Database::open(withoutPassword).isOpen()); // a file everyone may change is ignored, as MariaDB does
    QVERIFY(options.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const Database db = Database::open(withoutPassword);
    QVERIFY2(db.isOpen(), db.openError() ? qPrintable(db.openError()->message) : "");
}

// A second role that was given no rights on the tables: the tables are found (no CREATE TABLE is tried),
// and each refusal names the missing right.
void tst_database::roleWithoutGrantsIsToldTheMissingRight() {
    QString why;
    if (!LogFixture::available(QStringLiteral("postgresql"), &why))
        KFZ_SKIP_OR_FAIL(qPrintable(why));
    LogFixture log(QStringLiteral("postgresql"));
    log.seed();
    QSqlQuery admin(log.check().connection());
    admin.exec(QStringLiteral("CREATE ROLE kfz_ohne_rechte LOGIN")); // may stand from an earlier run
    QVERIFY2(admin.exec(QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM kfz_ohne_rechte")),
             qPrintable(admin.lastError().text()));
    const QString second =
        QString(log.location()).replace(QStringLiteral("://kfz@"), QStringLiteral("://kfz_ohne_rechte@"));
    QVERIFY(second != log.location());

    Database db = Database::open(second);
    QVERIFY2(db.isOpen(), db.openError() ? qPrintable(db.openError()->message) : "");
    const auto reading = records::Vehicles::registrations(db);
    QVERIFY(std::holds_alternative<records::StoreError>(reading));
    const QString readRefusal = std::get<records::StoreError>(reading).message;
    QVERIFY2(readRefusal.contains(QStringLiteral("nicht lesen: dem Datenbankbenutzer fehlt das Recht")),
             qPrintable(readRefusal));

    QVERIFY2(admin.exec(QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO kfz_ohne_rechte")),
             qPrintable(admin.lastError().text()));
    const auto added = records::Vehicles::add(db, QStringLiteral("B-KF 777"));
    QVERIFY(added);
    QVERIFY2(added->message.contains(QStringLiteral("nicht ändern: dem Datenbankbenutzer fehlt das Recht")),
             qPrintable(added->message));
    QVERIFY2(!added->message.contains(QStringLiteral("CREATE")), qPrintable(added->message));

    // The grants the README gives a second role are enough for every write, history included.
    QVERIFY2(admin.exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO "
                                       "kfz_ohne_rechte")),
             qPrintable(admin.lastError().text()));
    const auto granted = records::Vehicles::add(db, QStringLiteral("B-KF 777"));
    QVERIFY2(!granted, granted ? qPrintable(granted->message) : "");
    QSqlQuery asSecond(db.connection());
    QVERIFY2(asSecond.exec(QStringLiteral("INSERT INTO kfz_Nutzung (Mitarbeiter) VALUES ('Berta')")),
             qPrintable(asSecond.lastError().text())); // the identity columns need no right on their sequences
    QVERIFY2(asSecond.exec(QStringLiteral("INSERT INTO kfz_Nutzung_Historie (id, Aenderung, Zeitpunkt, Benutzer) "
                                          "VALUES (1, 'neu', '2024-03-05 08:15:00', 'berta')")),
             qPrintable(asSecond.lastError().text()));
    QVERIFY(admin.exec(QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM kfz_ohne_rechte")));
}

KFZ_CORE_TEST_MAIN(tst_database)
#include "tst_database.moc"
