#include "support/LogFixture.h"

#include "records/FieldFormat.h"
#include "records/Schema.h"
#include "support/PgServer.h"
#include "support/RunServers.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

QStringList LogFixture::engines() {
    return {QStringLiteral("sqlite"), QStringLiteral("postgresql")};
}

void LogFixture::addEngineRows() {
    QTest::addColumn<QString>("engine");
    for (const QString& engine : engines())
        QTest::newRow(qPrintable(engine)) << engine;
}

bool LogFixture::available(const QString& engine, QString* why) {
    if (engine != QLatin1String("postgresql"))
        return true;
    if (PgServer::instance())
        return true;
    *why = PgServer::whyNot();
    // In CI every engine must be there: a test that would skip it stops the whole program instead.
    if (runservers::missingFails())
        qFatal("%s is needed in CI: %s", qPrintable(engine), qPrintable(*why));
    return false;
}

LogFixture::LogFixture(const QString& engine, Start start)
    : m_server(engine == QLatin1String("postgresql")) {
    if (!m_server) {
        m_location = m_folder.filePath(QStringLiteral("fahrten.sqlite"));
        return;
    }
    PgServer* server = PgServer::instance();
    // Test programs running at once share the run's server, each in a database of its own.
    const QString database = QStringLiteral("kfztest_%1").arg(QCoreApplication::applicationPid());
    if (!server || !server->createDatabase(database))
        qFatal("no PostgreSQL server for the test: %s", qPrintable(PgServer::whyNot()));
    m_location = server->uri(database);
    if (start == Keep)
        return;
    records::Database reset = records::Database::open(m_location);
    QSqlQuery drop(reset.connection());
    // A test starts from an empty database, as a new SQLite file does.
    drop.exec(QStringLiteral("DROP TABLE IF EXISTS kfz_Nutzung, Firmenfahrzeuge, kfz_Nutzung_Historie CASCADE"));
}

records::Database& LogFixture::check() {
    if (!m_check.isOpen())
        m_check = records::Database::open(m_location);
    return m_check;
}

void LogFixture::createTables() {
    check();
}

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

qint64 LogFixture::addUse(const QString& name, const QString& begin, const QString& end, const QVariant& km,
                          const QString& kfz) {
    const QString date = m_server ? QStringLiteral("CAST(? AS TIMESTAMP)") : QStringLiteral("?");
    QSqlQuery query(check().connection());
    query.prepare(QStringLiteral("INSERT INTO kfz_Nutzung (Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz) "
                                 "VALUES (?, %1, %1, ?, ?) RETURNING id")
                      .arg(date));
    for (const QVariant& value : {QVariant(name), begin.isEmpty() ? QVariant() : QVariant(begin),
                                  end.isEmpty() ? QVariant() : QVariant(end), km, QVariant(kfz)})
        query.addBindValue(value);
    if (!query.exec() || !query.next())
        qFatal("cannot add a use: %s", qPrintable(query.lastError().text()));
    return query.value(0).toLongLong();
}

void LogFixture::seed() {
    for (const char* registration : {"B-KF 123", "M-AB 9"})
        exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES (?)"), {QString::fromUtf8(registration)});
    addUse(QStringLiteral("Müller, Hans"), QStringLiteral("2024-03-05 08:15:00"), QStringLiteral("2024-03-05 17:40:30"),
           123.5, QStringLiteral("B-KF 123"));
    addUse(QStringLiteral("Schmidt, Eva"), QStringLiteral("2024-03-06 07:00:00"), QStringLiteral("2024-03-06 09:30:00"),
           42.0, QStringLiteral("M-AB 9"));
    addUse(QStringLiteral("Weiß, Jürgen"), QStringLiteral("2024-03-07 10:00:00"), QString(), QVariant(),
           QStringLiteral("B-KF 123"));
}

qint64 LogFixture::count(const QString& table) {
    QSqlQuery query(check().connection());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

QStringList LogFixture::shown(qint64 id) {
    const records::TableSpec& table = records::usageTable();
    QSqlQuery query(check().connection());
    query.prepare(QStringLiteral("SELECT %1 FROM kfz_Nutzung WHERE id = ?").arg(table.columnList()));
    query.addBindValue(id);
    QStringList texts;
    if (query.exec() && query.next()) {
        for (int i = 0; i < table.columns.size(); ++i)
            texts << records::FieldFormat::display(table.columns[i].type, query.value(i));
    }
    return texts;
}

QList<qint64> LogFixture::ids() {
    QList<qint64> result;
    QSqlQuery query(check().connection());
    query.exec(QStringLiteral("SELECT id FROM kfz_Nutzung ORDER BY id"));
    while (query.next())
        result << query.value(0).toLongLong();
    return result;
}
