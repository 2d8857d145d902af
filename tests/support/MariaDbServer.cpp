#include "support/MariaDbServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

QString& failure() {
    static QString text;
    return text;
}

// The server refuses to run as root; as root its programs run as "mysql", which must own the folder.
bool runAsServerUser(QProcess& process, const QString& folder, QString* error) {
    if (geteuid() != 0)
        return true;
    const passwd* user = getpwnam("mysql");
    if (!user || chown(QFile::encodeName(folder).constData(), user->pw_uid, user->pw_gid) != 0) {
        *error = QStringLiteral("running as root, but there is no user \"mysql\" to run the server as");
        return false;
    }
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    process.setChildProcessModifier([uid, gid] {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(127);
    });
    return true;
}

QString program(const QString& name) {
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

} // namespace

MariaDbServer* MariaDbServer::instance() {
    static std::unique_ptr<MariaDbServer> server = [] {
        std::unique_ptr<MariaDbServer> candidate(new MariaDbServer);
        if (!candidate->initialise()) {
            failure() = candidate->m_error;
            candidate.reset();
        }
        return candidate;
    }();
    return server.get();
}

QString MariaDbServer::whyNot() {
    return failure();
}

QString MariaDbServer::socketPath() const {
    return m_folder->filePath(QStringLiteral("mysqld.sock"));
}

bool MariaDbServer::initialise() {
    const QString install = program(QStringLiteral("mariadb-install-db"));
    if (install.isEmpty() || program(QStringLiteral("mariadbd")).isEmpty()) {
        m_error = QStringLiteral("MariaDB is not installed (no mariadb-install-db or mariadbd)");
        return false;
    }
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kfz-mariadb-XXXXXX"));
    if (!m_folder->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QProcess process;
    if (!runAsServerUser(process, m_folder->path(), &m_error))
        return false;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_folder->path());
    process.start(install, {QStringLiteral("--no-defaults"),
                            QStringLiteral("--datadir=") + m_folder->filePath(QStringLiteral("data")),
                            QStringLiteral("--auth-root-authentication-method=normal"),
                            QStringLiteral("--skip-test-db"), QStringLiteral("--skip-name-resolve")});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("mariadb-install-db failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    if (!start()) {
        m_error = QStringLiteral("the server did not start: ") + m_error;
        return false;
    }
    return createUser();
}

bool MariaDbServer::start() {
    m_server = std::make_unique<QProcess>();
    if (!runAsServerUser(*m_server, m_folder->path(), &m_error))
        return false;
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setWorkingDirectory(m_folder->path());
    m_server->start(
        program(QStringLiteral("mariadbd")),
        {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + m_folder->filePath(QStringLiteral("data")),
         QStringLiteral("--socket=") + socketPath(), QStringLiteral("--skip-networking"),
         QStringLiteral("--pid-file=") + m_folder->filePath(QStringLiteral("mariadbd.pid")),
         QStringLiteral("--character-set-server=utf8mb4"), QStringLiteral("--collation-server=utf8mb4_nopad_bin"),
         QStringLiteral("--default-storage-engine=InnoDB"), QStringLiteral("--transaction-isolation=READ-COMMITTED"),
         QStringLiteral("--innodb-lock-wait-timeout=5"), QStringLiteral("--innodb-buffer-pool-size=64M"),
         // A throwaway server need not survive a power cut, as the PostgreSQL one runs without fsync.
         QStringLiteral("--innodb-flush-log-at-trx-commit=2"), QStringLiteral("--max-connections=200")});
    QByteArray log;
    const QDeadlineTimer deadline(60000);
    while (!log.contains("ready for connections")) {
        if (deadline.hasExpired() || !m_server->waitForReadyRead(int(deadline.remainingTime()))) {
            log += m_server->readAll();
            m_error = QString::fromLocal8Bit(log);
            m_server.reset();
            return false;
        }
        log += m_server->readAll();
    }
    return true;
}

bool MariaDbServer::stop() {
    if (!m_server)
        return false;
    m_server->terminate(); // SIGTERM: an orderly shutdown
    const bool stopped = m_server->waitForFinished(60000);
    m_server.reset();
    return stopped;
}

MariaDbServer::~MariaDbServer() {
    if (m_server) {
        m_server->kill();
        m_server->waitForFinished(10000);
    }
}

QString MariaDbServer::uri(const QString& name) const {
    return QStringLiteral("mariadb://kfz@localhost/%1?socket=%2").arg(name, socketPath());
}

bool MariaDbServer::adminExec(const QString& database, const QStringList& statements) {
    const QString connection = QStringLiteral("mariadb-admin");
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connection);
        db.setUserName(QStringLiteral("root"));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + socketPath());
        done = db.open();
        for (const QString& statement : statements) {
            if (!done)
                break;
            QSqlQuery query(db);
            done = query.exec(statement);
            if (!done)
                m_error = query.lastError().text();
        }
        if (!db.isOpen())
            m_error = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}

// The tests connect as "kfz", as they do on PostgreSQL, so the history names the same user.
bool MariaDbServer::createUser() {
    if (adminExec(QStringLiteral("mysql"), {QStringLiteral("CREATE USER IF NOT EXISTS kfz@localhost"),
                                            QStringLiteral("GRANT ALL ON *.* TO kfz@localhost")}))
        return true;
    m_error = QStringLiteral("no user for the tests: ") + m_error;
    return false;
}

bool MariaDbServer::createDatabase(const QString& name) {
    // A database name cannot be bound; the tests pass only their own plain names.
    return adminExec(QStringLiteral("mysql"),
                     {QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1` CHARACTER SET utf8mb4 "
                                     "COLLATE utf8mb4_nopad_bin")
                          .arg(name)});
}
