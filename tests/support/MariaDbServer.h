#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throwaway MariaDB server: its own data folder, a Unix socket in it and no TCP port. As root it runs as
// the unprivileged "mysql" user. InnoDB, READ COMMITTED and a lock wait of a few seconds, as an office
// server would be set up for the program. Under CTest all test programs share the run's server (see
// RunServers.h); a program run on its own starts one for itself.
class MariaDbServer {
public:
    // The process's server, started or attached to on first use; nullptr when there is none (see whyNot()).
    static MariaDbServer* instance();
    static QString whyNot();
    // Before the first instance(): a server of this process's own even under CTest, for a test that
    // stops and starts it.
    static void keepToOwnServer();

    // For kfz-test-servers: starts a server that outlives the call and describes it in `file`; stops it
    // and removes its folder.
    static bool startForRun(const QString& file, QString* why);
    static bool stopForRun(const QString& file, QString* why);

    // The test user's password, which the addresses carry.
    static QString password() { return QStringLiteral("Geheim-42"); }
    // An address "mariadb://kfz:…@localhost/name?socket=…" for database `name` on this server.
    QString uri(const QString& name) const;
    // Creates database `name` when missing.
    bool createDatabase(const QString& name);
    // "MariaDB 10.11.19-MariaDB-0+deb12u1", as the server names itself.
    QString serverVersion();

    bool stop();  // orderly shutdown, for tests of a server that goes away
    bool start(); // after stop()
    ~MariaDbServer();

private:
    MariaDbServer() = default;
    bool initialise();
    bool attach(const QString& file);
    bool createUser();
    // Runs `statements`; `answer`, when given, takes the first value the last one read.
    bool adminExec(const QStringList& statements, QString* answer = nullptr);
    bool waitUntilReady();
    qint64 serverPid() const;
    QString socketPath() const;

    std::unique_ptr<QTemporaryDir> m_owned; // null for the run's shared server, which this process leaves alone
    QString m_folder;
    QString m_error;
};
