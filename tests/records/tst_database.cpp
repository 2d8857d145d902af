#include "records/Database.h"
#include "records/MariaDbLocation.h"
#include "records/PostgresLocation.h"
#include "support/LogFixture.h"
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

} // namespace

class tst_database : public QObject {
    Q_OBJECT
private slots:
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
};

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
    QCOMPARE(tables(db), (QStringList{"Firmenfahrzeuge", "kfz_Nutzung", "kfz_Nutzung_Historie"}));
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
        probe.exec(QStringLiteral("DROP TABLE IF EXISTS kfz_Nutzung, Firmenfahrzeuge, kfz_Nutzung_Historie"));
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

KFZ_CORE_TEST_MAIN(tst_database)
#include "tst_database.moc"
