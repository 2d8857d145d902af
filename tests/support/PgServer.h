#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throwaway PostgreSQL server for one test process: its own data folder, a Unix socket in it and no
// TCP port. As root it runs as the unprivileged "postgres" user, since the server refuses to run as root.
class PgServer {
public:
    // The process's server, started on first use; nullptr when none can be started (see whyNot()).
    static PgServer* instance();
    static QString whyNot();

    // A libpq URI for database `name` on this server.
    QString uri(const QString& name) const;
    // Creates database `name` when missing.
    bool createDatabase(const QString& name);

    bool stop();  // fast shutdown, for tests of a server that goes away
    bool start(); // after stop()
    ~PgServer();

private:
    PgServer() = default;
    bool initialise();
    bool run(const QStringList& command, QString* output = nullptr) const;

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_binaries;
    int m_port = 0;
    QString m_error;
};
