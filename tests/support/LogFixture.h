#pragma once

#include "records/store/Database.h"
#include "support/RunServers.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// A fresh, empty log for one test, as a SQLite file in a temporary folder or as a database on the test
// process's own PostgreSQL or MariaDB server. Engines are named "sqlite", "postgresql" and "mariadb".
class LogFixture {
public:
    // What SQLite's integrity check says of the file at `path` ("ok" alone when sound), or why it could not look.
    static QStringList integrity(const QString& path);
    // The engines the record store runs on, for initTestCase_data().
    static QStringList engines();
    // A global data table of the engines, for initTestCase_data(): every case runs on each.
    static void addEngineRows();
    // False, with the reason, when the engine cannot be used here.
    static bool available(const QString& engine, QString* why);

    enum Start { Fresh, Keep }; // Keep: the server's test database as another fixture left it
    explicit LogFixture(const QString& engine = QStringLiteral("sqlite"), Start start = Fresh);

    const QString& location() const { return m_location; }
    bool isServer() const { return m_server; }

    // Creates the tables, two vehicles and three uses.
    void seed();
    // Creates the tables and nothing else.
    void createTables();

    // A connection of the test's own, to look at what the program stored.
    records::Database& check();
    // Runs one statement with bound values; fails the test's expectations by returning false.
    bool exec(const QString& sql, const QVariantList& values = {});
    qint64 count(const QString& table = QStringLiteral("kfz_Nutzung"));
    // The usage record with this id as the window shows it: five texts; empty when there is none.
    QStringList shown(qint64 id);
    QList<qint64> ids();
    // The registrations in the vehicle table, in the order they were added.
    QStringList vehicles();
    // Makes the engine refuse every `operation` ("INSERT", "UPDATE", "DELETE") on `table`, or only those
    // of records of `employee`, as a check constraint or a trigger of another program would.
    bool refuse(const QString& operation, const QString& table, const QString& employee = {});
    // The database user the engine names in the history.
    QString databaseUser();
    // Adds one use; dates as "YYYY-MM-DD HH:MM:SS"; returns its id.
    qint64 addUse(const QString& name, const QString& begin, const QString& end, const QVariant& km,
                  const QString& kfz);

private:
    QTemporaryDir m_folder;
    QString m_location;
    QString m_engine;
    bool m_server = false;
    records::Database m_check;
};

// In init() of a test with engine rows: names the current row's engine `engine`, and skips the case
// (fails it in CI) when that engine cannot be used here.
#define KFZ_FETCH_ENGINE(engine)                                                                                       \
    QFETCH_GLOBAL(QString, engine);                                                                                    \
    do {                                                                                                               \
        QString unavailable;                                                                                           \
        if (!LogFixture::available(engine, &unavailable))                                                              \
            KFZ_SKIP_OR_FAIL(qPrintable(unavailable));                                                                 \
    } while (false)
