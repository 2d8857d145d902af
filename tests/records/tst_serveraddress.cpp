#include "FakePgServer.h"
#include "records/dialects/PostgresLocation.h"
#include "records/store/Database.h"
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/socket.h>

using records::PostgresLocation;

namespace {

// True when `text` shows `password` as a password. A password of a few letters may stand elsewhere in
// any text by chance; a longer one must not stand anywhere.
bool showsPassword(const QString& text, const QString& password) {
    if (password.isEmpty())
        return false;
    if (password.size() >= 4 && text.contains(password))
        return true;
    return text.contains(QLatin1Char(':') + password + QLatin1Char('@')) ||
           text.contains(QStringLiteral("password=") + password);
}

// A port on the loopback address where nothing listens.
int closedPort() {
    const FakePgServer probe;
    return probe.port(); // closed again when the probe goes
}

QString startupText(const QMap<QString, QString>& startup) {
    QStringList pairs;
    for (auto it = startup.cbegin(); it != startup.cend(); ++it)
        pairs << it.key() + QLatin1Char('=') + it.value();
    return pairs.join(QLatin1Char(' '));
}

} // namespace

// PostgreSQL addresses as libpq reads them, and the password in them: never shown, never left on the
// command line, still sent to the server.
class tst_serveraddress : public QObject {
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void masking_data();
    void masking();
    void clientSendsWhatTheAddressSays_data();
    void clientSendsWhatTheAddressSays();
    void commandLineHidesThePassword_data();
    void commandLineHidesThePassword();
    void passwordTheServerEchoesIsMasked();
    void commandLineMessages_data();
    void commandLineMessages();
};

void tst_serveraddress::addresses_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("error"); // a part of the refusal; empty when the address is taken
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("options"); // as Qt's driver gets them
    QTest::addColumn<QString>("shown");

    QTest::newRow("bracketed IPv6") << "postgresql://anna@[::1]:5433/fahrten"
                                    << ""
                                    << "::1"
                                    << "anna"
                                    << ""
                                    << "fahrten"
                                    << "port='5433';connect_timeout=5"
                                    << "postgresql://anna@[::1]:5433/fahrten";
    QTest::newRow("bracketed IPv6 without port, several") << "postgres://[fe80::1%25eth0],[::1]/d"
                                                          << ""
                                                          << "fe80::1%eth0,::1"
                                                          << ""
                                                          << ""
                                                          << "d"
                                                          << "connect_timeout=5"
                                                          << "postgresql://[fe80::1%eth0],[::1]/d";
    QTest::newRow("multi-host") << "postgresql://h1:5432,h2:5433/fahrten?target_session_attrs=read-write"
                                << ""
                                << "h1,h2"
                                << ""
                                << ""
                                << "fahrten"
                                << "port='5432,5433';target_session_attrs='read-write';connect_timeout=5"
                                << "postgresql://h1:5432,h2:5433/fahrten";
    QTest::newRow("multi-host, one port given") << "postgresql://h1,h2:5433/d"
                                                << ""
                                                << "h1,h2"
                                                << ""
                                                << ""
                                                << "d"
                                                << "port=',5433';connect_timeout=5"
                                                << "postgresql://h1,h2:5433/d";
    QTest::newRow("@ in the password") << "postgresql://anna:p@ss@db.firma.de/fahrten"
                                       << ""
                                       << "db.firma.de"
                                       << "anna"
                                       << "p@ss"
                                       << "fahrten"
                                       << "connect_timeout=5"
                                       << "postgresql://anna@db.firma.de/fahrten";
    QTest::newRow("encoded @, / and space") << "postgresql://anna:p%40s%2Fs%20w@h/d"
                                            << ""
                                            << "h"
                                            << "anna"
                                            << "p@s/s w"
                                            << "d"
                                            << "connect_timeout=5"
                                            << "postgresql://anna@h/d";
    QTest::newRow("one-letter password") << "postgresql://anna:e@db.example/fahrten"
                                         << ""
                                         << "db.example"
                                         << "anna"
                                         << "e"
                                         << "fahrten"
                                         << "connect_timeout=5"
                                         << "postgresql://anna@db.example/fahrten";
    QTest::newRow("password as a parameter") << "postgresql://anna@h/d?password=geheim&sslmode=require"
                                             << ""
                                             << "h"
                                             << "anna"
                                             << "geheim"
                                             << "d"
                                             << "sslmode='require';connect_timeout=5"
                                             << "postgresql://anna@h/d";
    QTest::newRow("percent-encoded spaces")
        << "postgresql://h/d?application_name=Kfz%20Nutzung%20B%C3%BCro&options=-c%20lock_timeout%3D1000"
        << ""
        << "h"
        << ""
        << ""
        << "d"
        << "application_name='Kfz Nutzung Büro';options='-c lock_timeout=1000';connect_timeout=5"
        << "postgresql://h/d";
    QTest::newRow("quote and backslash in a value") << "postgresql://h/d?application_name=O%27Brien%5C"
                                                    << ""
                                                    << "h"
                                                    << ""
                                                    << ""
                                                    << "d"
                                                    << "application_name='O\\'Brien\\\\';connect_timeout=5"
                                                    << "postgresql://h/d";
    QTest::newRow("socket folder, ssl=true") << "postgresql:///fahrten?host=%2Frun%2Fpostgresql&ssl=true"
                                             << ""
                                             << "/run/postgresql"
                                             << ""
                                             << ""
                                             << "fahrten"
                                             << "sslmode='require';connect_timeout=5"
                                             << "postgresql:///run/postgresql/fahrten";
    QTest::newRow("connect_timeout=0 is the default") << "postgresql://h/d?connect_timeout=0"
                                                      << ""
                                                      << "h"
                                                      << ""
                                                      << ""
                                                      << "d"
                                                      << "connect_timeout=5"
                                                      << "postgresql://h/d";
    QTest::newRow("connect_timeout capped") << "postgresql://h/d?connect_timeout=3600"
                                            << ""
                                            << "h"
                                            << ""
                                            << ""
                                            << "d"
                                            << "connect_timeout=30"
                                            << "postgresql://h/d";
    QTest::newRow("bad option") << "postgresql://anna:geheim@h/d?sslmod=require"
                                << "„sslmod“ kennt PostgreSQL nicht"
                                << ""
                                << ""
                                << "geheim"
                                << ""
                                << ""
                                << "postgresql://localhost/";
    QTest::newRow("semicolon in a value") << "postgresql://h/d?application_name=a%3Bb"
                                          << "„application_name“ enthält ein Semikolon"
                                          << ""
                                          << ""
                                          << ""
                                          << ""
                                          << ""
                                          << "";
    QTest::newRow("connect_timeout not a number") << "postgresql://h/d?connect_timeout=bald"
                                                  << "„connect_timeout“ braucht eine ganze Zahl"
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << "";
    QTest::newRow("more ports than hosts") << "postgresql://h1,h2,h3/d?port=1,2"
                                           << "3 Server, aber 2 Ports"
                                           << ""
                                           << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "";
    QTest::newRow("port not a number") << "postgresql://anna:pa/ss@h/d"
                                       << "keine Portnummer"
                                       << ""
                                       << ""
                                       << "pa/ss"
                                       << ""
                                       << ""
                                       << "";
    QTest::newRow("bracket not closed") << "postgresql://[::1/d"
                                        << "eckigen Klammern"
                                        << ""
                                        << ""
                                        << ""
                                        << ""
                                        << ""
                                        << "";
    QTest::newRow("%00") << "postgresql://anna:ge%00heim@h/d"
                         << "falsch %-kodiert"
                         << ""
                         << ""
                         << "geheim"
                         << ""
                         << ""
                         << "";
}

void tst_serveraddress::addresses() {
    QFETCH(QString, uri);
    QFETCH(QString, error);
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QString, options);
    QFETCH(QString, shown);
    const PostgresLocation where = PostgresLocation::parse(uri);
    const QStringList texts{where.error, where.displayName(), where.hostDescription(), where.safeAddress,
                            where.connectOptions()};
    for (const QString& text : texts) {
        QVERIFY2(!showsPassword(text, password), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("pa/")), qPrintable(text));
    }
    QVERIFY2(!showsPassword(where.safeAddress, QStringLiteral("geheim")), qPrintable(where.safeAddress));
    if (!error.isEmpty()) {
        QVERIFY2(where.error.contains(error), qPrintable(where.error));
        return;
    }
    QVERIFY2(where.error.isEmpty(), qPrintable(where.error));
    QCOMPARE(where.host, host);
    QCOMPARE(where.user, user);
    QCOMPARE(where.password, password);
    QCOMPARE(where.database, database);
    QCOMPARE(where.connectOptions(), options);
    QCOMPARE(where.displayName(), shown);
    QCOMPARE(where.hasPassword(), !password.isEmpty());
}

void tst_serveraddress::masking_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("one letter: other letters stay")
        << "postgresql://anna:e@h/d"
        << "connection to server at \"h\" failed: password authentication failed for user \"anna\""
        << "connection to server at \"h\" failed: password authentication failed for user \"anna\"";
    QTest::newRow("one letter in an address") << "postgresql://anna:e@h/d"
                                              << "postgresql://anna:e@h/d: kaputt"
                                              << "postgresql://anna:********@h/d: kaputt";
    QTest::newRow("as written, with @") << "postgresql://anna:p@ss@h/d"
                                        << "invalid URI \"postgresql://anna:p@ss@h/d\""
                                        << "invalid URI \"postgresql://anna:********@h/d\"";
    QTest::newRow("percent-encoded as written") << "postgresql://anna:p%40ss@h/d"
                                                << "postgresql://anna:p%40ss@h/d"
                                                << "postgresql://anna:********@h/d";
    QTest::newRow("connection string") << "postgresql://anna:geheim@h/d"
                                       << "host='h' password='geheim' user='anna'"
                                       << "host='h' password=******** user='anna'";
    QTest::newRow("parameter") << "postgresql://h/d?sslpassword=s3"
                               << "?sslpassword=s3&x=1"
                               << "?sslpassword=********&x=1";
    QTest::newRow("a longer word holding it stays") << "postgresql://anna:geheim@h/d"
                                                    << "password=geheimer"
                                                    << "password=geheimer";
    QTest::newRow("quoted by the server") << "postgresql://anna:Zauberwort@h/d"
                                          << "FATAL: Kennwort »Zauberwort« ist falsch; Zauberwort!"
                                          << "FATAL: Kennwort »********« ist falsch; ********!";
    QTest::newRow("with blanks and signs, decoded") << "postgresql://anna:Geheim%20W%C3%B6rt%21@h/d"
                                                    << "Kennwort Geheim Wört! falsch"
                                                    << "Kennwort ******** falsch";
    QTest::newRow("two letters: only as a password") << "postgresql://anna:ab@h/d"
                                                     << "ab password=ab"
                                                     << "ab password=********";
}

void tst_serveraddress::masking() {
    QFETCH(QString, uri);
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(PostgresLocation::parse(uri).mask.apply(text), masked);
}

void tst_serveraddress::clientSendsWhatTheAddressSays_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("uri"); // PORT: the fake server's port, CLOSED: one where nothing listens
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("application");
    // The server settings the session starts with: the address's own, then the program's lock and answer
    // waits.
    QTest::addColumn<QString>("options");
    const QString lockWait = QStringLiteral("-c lock_timeout=5000 -c statement_timeout=30000");
    QTest::newRow("second of two hosts, @ and spaces in the password")
        << false << "postgresql://anna:p@ss%20w%C3%B6rt@127.0.0.1:CLOSED,127.0.0.1:PORT/fahrten"
        << "p@ss wört"
        << "" << lockWait;
    QTest::newRow("bracketed IPv6") << true << "postgresql://anna:geheim@[::1]:PORT/fahrten"
                                    << "geheim"
                                    << "" << lockWait;
    QTest::newRow("one-letter password, option with spaces")
        << false << "postgresql://anna:e@127.0.0.1:PORT/fahrten?application_name=Kfz%20B%C3%BCro%202"
        << "e"
        << "Kfz Büro 2" << lockWait;
    QTest::newRow("server options of the address, and a lock wait of its own")
        << false
        << "postgresql://anna:geheim@127.0.0.1:PORT/fahrten?options=-c%20search_path%3Dkfz%20-c%20lock_timeout%3D10"
        << "geheim"
        << ""
        << "-c search_path=kfz -c lock_timeout=10 " + lockWait;
}

void tst_serveraddress::clientSendsWhatTheAddressSays() {
    QFETCH(bool, ipv6);
    QFETCH(QString, uri);
    QFETCH(QString, password);
    QFETCH(QString, application);
    QFETCH(QString, options);
    FakePgServer server(ipv6);
    if (!server.listening() && ipv6)
        QSKIP("this machine has no IPv6 loopback address");
    QVERIFY(server.listening());
    uri.replace(QStringLiteral("CLOSED"), QString::number(closedPort()));
    uri.replace(QStringLiteral("PORT"), QString::number(server.port()));
    server.start();

    const records::Database db = records::Database::open(uri);
    QVERIFY(!db.isOpen());
    QVERIFY(server.waitForPassword(30000));
    const QMap<QString, QString> startup = server.startup();
    QCOMPARE(startup.value(QStringLiteral("user")), QStringLiteral("anna"));
    QCOMPARE(startup.value(QStringLiteral("database")), QStringLiteral("fahrten"));
    if (!application.isEmpty())
        QCOMPARE(startup.value(QStringLiteral("application_name")), application);
    QCOMPARE(startup.value(QStringLiteral("options")), options);
    QCOMPARE(server.password(), password);

    const QString message = db.openError()->message;
    QVERIFY2(message.contains(FakePgServer::refusal()), qPrintable(message)); // masking spoilt no letter
    QVERIFY2(!showsPassword(message, password), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("ss@")), qPrintable(message));
    QVERIFY2(!showsPassword(startupText(startup), password), qPrintable(startupText(startup)));
}

void tst_serveraddress::commandLineHidesThePassword_data() {
    QTest::addColumn<QStringList>("arguments"); // URI: the address
    QTest::newRow("subcommand, --database VALUE") << QStringList{"history", "--database", "URI"};
    QTest::newRow("window, --database=VALUE") << QStringList{"--database=URI"};
    QTest::newRow("subcommand, upper-case scheme") << QStringList{"history", "--database", "UPPER"};
}

void tst_serveraddress::commandLineHidesThePassword() {
    QFETCH(QStringList, arguments);
    FakePgServer server;
    QVERIFY(server.listening());
    const QString uri =
        QStringLiteral("postgresql://anna:Geheim%20Wort@127.0.0.1:%1/fahrten?application_name=kfz").arg(server.port());
    arguments.replaceInStrings(QStringLiteral("URI"), uri);
    arguments.replaceInStrings(QStringLiteral("UPPER"), QString(uri).replace(0, 10, QStringLiteral("POSTGRESQL")));
    server.start(true);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KFZ_PROGRAM), arguments);
    QVERIFY(program.waitForStarted());
    QVERIFY(server.waitForStartup(30000)); // the program is connecting, so its arguments are read

    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    QVERIFY2(!shown.contains("Geheim"), shown.constData());
    QVERIFY2(shown.contains("postgresql://anna@127.0.0.1:") || shown.contains("POSTGRESQL://anna@127.0.0.1:"),
             shown.constData());
    QVERIFY2(shown.contains("/fahrten?application_name=kfz"), shown.constData());

    server.release();
    QVERIFY(server.waitForPassword(30000));
    QCOMPARE(server.password(), QStringLiteral("Geheim Wort")); // the program still has it
    if (arguments.first() == QLatin1String("history")) {
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 1);
    } else {
        program.kill(); // the window stays open over an empty log
        QVERIFY(program.waitForFinished(30000));
    }
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(err.count(QStringLiteral("Warnung: Ein Kennwort in der Datenbankadresse")), 1);
    QVERIFY2(err.contains(QStringLiteral("~/.pgpass")) && err.contains(QStringLiteral("PGPASSFILE")), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("Geheim")), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("Die Datei")), qPrintable(err)); // the address was not taken for a file
}

// A server that quotes the password in its refusal: the message shows it nowhere.
void tst_serveraddress::passwordTheServerEchoesIsMasked() {
    FakePgServer server;
    QVERIFY(server.listening());
    server.refuseWith("28P01", QStringLiteral("password authentication failed: Kennwort PASSWORD ist falsch"));
    server.start();
    const records::Database db =
        records::Database::open(QStringLiteral("postgresql://anna:Zauberwort@127.0.0.1:%1/fahrten").arg(server.port()));
    QVERIFY(!db.isOpen());
    const QString message = db.openError()->message;
    QVERIFY2(message.contains(QStringLiteral("Kennwort ******** ist falsch")), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("Zauberwort")), qPrintable(message));
}

void tst_serveraddress::commandLineMessages_data() {
    QTest::addColumn<QString>("address"); // CLOSED: a port where nothing listens
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");
    const QStringList driverWords{"QPSQL", "QMYSQL", "Unable to", "\\u0009", "Geheim"};
    QTest::newRow("postgresql, closed port")
        << "postgresql://anna@127.0.0.1:CLOSED/fahrten"
        << QStringList{"Der Server antwortet nicht.", "(PostgreSQL meldet: connection to server"}
        << driverWords + QStringList{"Warnung"};
    QTest::newRow("mariadb, closed port, with a password")
        << "mariadb://anna:Geheim@127.0.0.1:CLOSED/fahrten"
        << QStringList{"Der Server antwortet nicht.", "(MariaDB meldet: ", "Warnung: Ein Kennwort", "~/.my.cnf",
                       "[client]"}
        << driverWords + QStringList{"pgpass", "PGPASSFILE"};
    QTest::newRow("mariadb, an unknown option, no password")
        << "mariadb://anna@127.0.0.1:CLOSED/fahrten?sslmode=require" << QStringList{"„sslmode“"}
        << driverWords + QStringList{"Warnung"};
    QTest::newRow("postgresql, an unknown option, no password")
        << "postgresql://anna@127.0.0.1:CLOSED/fahrten?sslmod=require" << QStringList{"„sslmod“"}
        << driverWords + QStringList{"Warnung"};
    QTest::newRow("mariadb, two hosts, named as typed")
        << "mariadb://anna@h1,h2/fahrten" << QStringList{"„mariadb://anna@h1,h2/fahrten“", "genau einen Server"}
        << driverWords + QStringList{"mariadb://localhost/", "Warnung"};
    QTest::newRow("mariadb, upper-case scheme")
        << "MariaDB://anna:Geheim@127.0.0.1:CLOSED/fahrten" << QStringList{"Der Server antwortet nicht.", "~/.my.cnf"}
        << driverWords + QStringList{"Die Datei"};
}

// What a subcommand prints for an address it cannot use: German, with the engine's words as detail,
// the password warning naming the engine's own places, nothing of the drivers' English.
void tst_serveraddress::commandLineMessages() {
    QFETCH(QString, address);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);
    address.replace(QStringLiteral("CLOSED"), QString::number(closedPort()));
    QProcess program;
    program.start(QStringLiteral(KFZ_PROGRAM), {QStringLiteral("--database"), address, QStringLiteral("history")});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    for (const QString& part : shown)
        QVERIFY2(err.contains(part), qPrintable(err));
    for (const QString& part : notShown)
        QVERIFY2(!err.contains(part), qPrintable(err));
}

KFZ_CORE_TEST_MAIN(tst_serveraddress)
#include "tst_serveraddress.moc"
