#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throwaway MariaDB server for one test process: its own data folder, a Unix socket in it and no TCP
// port. As root it runs as the unprivileged "mysql" user. InnoDB, READ COMMITTED and a lock wait of a few
// seconds, as an office server would be set up for the program.
class MariaDbServer {
public:
    // The process's server, started on first use; nullptr when none can be started (see whyNot()).
    static MariaDbServer* instance();
    static QString whyNot();

    // An address "mariadb://kfz@localhost/name?socket=…" for database `name` on this server.
    QString uri(const QString& name) const;
    // Creates database `name` when missing.
    bool createDatabase(const QString& name);

    bool stop();  // orderly shutdown, for tests of a server that goes away
    bool start(); // after stop()
    ~MariaDbServer();

private:
    MariaDbServer() = default;
    bool initialise();
    bool createUser();
    bool adminExec(const QString& database, const QStringList& statements);
    QString socketPath() const;

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QProcess> m_server;
    QString m_error;
};
