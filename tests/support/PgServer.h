#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throwaway PostgreSQL server: its own data folder, a Unix socket in it and no TCP port. As root it
// runs as the unprivileged "postgres" user, since the server refuses to run as root. Under CTest all test
// programs share the run's server (see RunServers.h); a program run on its own starts one for itself.
class PgServer {
public:
    // The process's server, started or attached to on first use; nullptr when there is none (see whyNot()).
    static PgServer* instance();
    static QString whyNot();
    // Before the first instance(): a server of this process's own even under CTest, for a test that
    // stops and starts it.
    static void keepToOwnServer();

    // For kfz-test-servers: starts a server that outlives the call and describes it in `file`; stops it
    // and removes its folder.
    static bool startForRun(const QString& file, QString* why);
    static bool stopForRun(const QString& file, QString* why);

    // A libpq URI for database `name` on this server.
    QString uri(const QString& name) const;
    // Creates database `name` when missing.
    bool createDatabase(const QString& name);
    // "PostgreSQL 13.23", as the server names itself.
    QString serverVersion() const;

    bool stop();  // fast shutdown, for tests of a server that goes away
    bool start(); // after stop()
    ~PgServer();

private:
    PgServer() = default;
    bool initialise();
    bool attach(const QString& file);
    bool run(const QStringList& command, QString* output = nullptr) const;
    QString dataFolder() const;

    std::unique_ptr<QTemporaryDir> m_owned; // null for the run's shared server, which this process leaves alone
    QString m_folder;
    QString m_binaries;
    int m_port = 0;
    QString m_error;
};
