#include "support/MariaDbServer.h"

#include "support/RunServers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

QString& failure() {
    static QString text;
    return text;
}

bool& ownServerOnly() {
    static bool own = false;
    return own;
}

// KFZ_MARIADB_BASEDIR names another installation (its prefix, with bin/, sbin/ and share/), e.g. a
// server version unpacked from its package for a run of the tests against it; else the system's.
QString baseFolder() {
    return qEnvironmentVariable("KFZ_MARIADB_BASEDIR");
}

QString program(const QString& name) {
    const QString base = baseFolder();
    if (!base.isEmpty())
        return QStandardPaths::findExecutable(name, {base + QStringLiteral("/sbin"), base + QStringLiteral("/bin")});
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

// Where another installation keeps its files: its server would look for them under /usr.
QStringList installationOptions() {
    const QString base = baseFolder();
    if (base.isEmpty())
        return {};
    const QDir share(base + QStringLiteral("/share"));
    const QString messages = share.exists(QStringLiteral("mariadb/english")) ? share.filePath(QStringLiteral("mariadb"))
                                                                             : share.filePath(QStringLiteral("mysql"));
    return {QStringLiteral("--basedir=") + base, QStringLiteral("--lc-messages-dir=") + messages};
}

// The server refuses to run as root; as root its programs run as "mysql", which must own the folder.
bool prepareFolder(const QString& folder, QString* error) {
    if (geteuid() != 0)
        return true;
    const passwd* user = getpwnam("mysql");
    if (!user || chown(QFile::encodeName(folder).constData(), user->pw_uid, user->pw_gid) != 0) {
        *error = QStringLiteral("running as root, but there is no user \"mysql\" to run the server as");
        return false;
    }
    return true;
}

// `command` as the server's user: runuser when root.
QStringList asServerUser(const QStringList& command) {
    if (geteuid() != 0)
        return command;
    return QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("mysql"), QStringLiteral("--")} +
           command;
}

bool processGone(qint64 pid) {
    return pid <= 0 || (kill(pid_t(pid), 0) != 0 && errno == ESRCH);
}

} // namespace

MariaDbServer* MariaDbServer::instance() {
    static std::unique_ptr<MariaDbServer> server = [] {
        std::unique_ptr<MariaDbServer> candidate(new MariaDbServer);
        const QString shared = ownServerOnly() ? QString() : runservers::runServerFile(QStringLiteral("mariadb"));
        if (!(shared.isEmpty() ? candidate->initialise() : candidate->attach(shared))) {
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

void MariaDbServer::keepToOwnServer() {
    ownServerOnly() = true;
}

bool MariaDbServer::startForRun(const QString& file, QString* why) {
    MariaDbServer server;
    QSettings state(file, QSettings::IniFormat);
    state.clear();
    if (!server.initialise()) {
        // Tests then skip the engine, or fail in CI, with this reason.
        state.setValue(QStringLiteral("unavailable"), server.m_error);
        *why = server.m_error;
        return false;
    }
    state.setValue(QStringLiteral("folder"), server.m_folder);
    state.setValue(QStringLiteral("version"), server.serverVersion());
    state.sync();
    if (state.status() != QSettings::NoError) {
        *why = QStringLiteral("cannot write %1").arg(file);
        return false;
    }
    // The server and its folder stay for the run; on every other way out they go with `server`.
    server.m_owned->setAutoRemove(false);
    server.m_owned.reset();
    return true;
}

bool MariaDbServer::stopForRun(const QString& file, QString* why) {
    MariaDbServer server;
    if (!server.attach(file)) {
        *why = server.m_error;
        return true; // nothing was started
    }
    const bool stopped = server.stop();
    if (!stopped)
        *why = QStringLiteral("the server in %1 did not stop").arg(server.m_folder);
    QDir(server.m_folder).removeRecursively();
    QFile::remove(file);
    return stopped;
}

bool MariaDbServer::attach(const QString& file) {
    const QSettings state(file, QSettings::IniFormat);
    m_error = state.value(QStringLiteral("unavailable")).toString();
    if (!m_error.isEmpty())
        return false;
    m_folder = state.value(QStringLiteral("folder")).toString();
    if (m_folder.isEmpty()) {
        m_error = QStringLiteral("%1 describes no server").arg(file);
        return false;
    }
    return true;
}

QString MariaDbServer::socketPath() const {
    return QDir(m_folder).filePath(QStringLiteral("mysqld.sock"));
}

qint64 MariaDbServer::serverPid() const {
    QFile file(QDir(m_folder).filePath(QStringLiteral("mariadbd.pid")));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

bool MariaDbServer::initialise() {
    const QString install = program(QStringLiteral("mariadb-install-db"));
    if (install.isEmpty() || program(QStringLiteral("mariadbd")).isEmpty()) {
        m_error = baseFolder().isEmpty()
                      ? QStringLiteral("MariaDB is not installed (no mariadb-install-db or mariadbd)")
                      : QStringLiteral("no mariadb-install-db or mariadbd in KFZ_MARIADB_BASEDIR=%1").arg(baseFolder());
        return false;
    }
    m_owned = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kfz-mariadb-XXXXXX"));
    if (!m_owned->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_folder = m_owned->path();
    // Its temporary files too: servers of test programs running at once must not meet in /tmp.
    QDir(m_folder).mkdir(QStringLiteral("tmp"));
    if (!prepareFolder(m_folder, &m_error) || !prepareFolder(QDir(m_folder).filePath(QStringLiteral("tmp")), &m_error))
        return false;
    QStringList command =
        asServerUser(QStringList{install, QStringLiteral("--no-defaults")} + installationOptions() +
                     QStringList{QStringLiteral("--datadir=") + QDir(m_folder).filePath(QStringLiteral("data")),
                                 QStringLiteral("--tmpdir=") + QDir(m_folder).filePath(QStringLiteral("tmp")),
                                 QStringLiteral("--auth-root-authentication-method=normal"),
                                 QStringLiteral("--skip-test-db"), QStringLiteral("--skip-name-resolve")});
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_folder);
    process.start(command.takeFirst(), command);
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
    // A second server on the same folder would wait for the first one's locks, and take its pid file.
    if (!processGone(serverPid()))
        return waitUntilReady();
    const QDir folder(m_folder);
    QStringList command = asServerUser(
        QStringList{program(QStringLiteral("mariadbd")), QStringLiteral("--no-defaults")} + installationOptions() +
        QStringList{
            QStringLiteral("--datadir=") + folder.filePath(QStringLiteral("data")),
            QStringLiteral("--socket=") + socketPath(),
            QStringLiteral("--tmpdir=") + folder.filePath(QStringLiteral("tmp")),
            QStringLiteral("--skip-networking"),
            QStringLiteral("--pid-file=") + folder.filePath(QStringLiteral("mariadbd.pid")),
            QStringLiteral("--log-error=") + folder.filePath(QStringLiteral("server.log")),
            QStringLiteral("--character-set-server=utf8mb4"),
            QStringLiteral("--collation-server=utf8mb4_nopad_bin"),
            QStringLiteral("--default-storage-engine=InnoDB"),
            QStringLiteral("--transaction-isolation=READ-COMMITTED"),
            QStringLiteral("--innodb-lock-wait-timeout=5"),
            QStringLiteral("--innodb-buffer-pool-size=64M"),
            // A throwaway server need not survive a power cut, as the PostgreSQL one runs without fsync.
            QStringLiteral("--innodb-flush-log-at-trx-commit=2"),
            QStringLiteral("--max-connections=300"),
        });
    QFile::remove(folder.filePath(QStringLiteral("mariadbd.pid")));
    // Detached: the run's server outlives the program that starts it. It writes to its log, not to ours.
    QProcess server;
    server.setProgram(command.takeFirst());
    server.setArguments(command);
    server.setWorkingDirectory(m_folder);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    if (!server.startDetached()) {
        m_error = QStringLiteral("%1 could not be started").arg(server.program());
        return false;
    }
    return waitUntilReady();
}

// The server answers once InnoDB is up; until then a connection is refused at once.
bool MariaDbServer::waitUntilReady() {
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (serverPid() > 0 && adminExec({QStringLiteral("SELECT 1")}))
            return true;
        QThread::msleep(50);
    }
    QFile log(QDir(m_folder).filePath(QStringLiteral("server.log")));
    m_error = log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : m_error;
    return false;
}

bool MariaDbServer::stop() {
    const qint64 pid = serverPid();
    if (pid <= 0 || kill(pid_t(pid), SIGTERM) != 0) // SIGTERM: an orderly shutdown
        return false;
    const QDeadlineTimer deadline(60000);
    while (!processGone(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

MariaDbServer::~MariaDbServer() {
    if (!m_owned)
        return;
    if (const qint64 pid = serverPid(); pid > 0)
        kill(pid_t(pid), SIGKILL); // throwaway: no need to shut down in order
}

QString MariaDbServer::uri(const QString& name) const {
    return QStringLiteral("mariadb://kfz:%1@localhost/%2?socket=%3").arg(password(), name, socketPath());
}

bool MariaDbServer::adminExec(const QStringList& statements, QString* answer) {
    const QString connection = QStringLiteral("mariadb-admin-%1").arg(quintptr(this));
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connection);
        db.setUserName(QStringLiteral("root"));
        db.setDatabaseName(QStringLiteral("mysql"));
        db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + socketPath());
        done = db.open();
        if (!done)
            m_error = db.lastError().text();
        for (const QString& statement : statements) {
            if (!done)
                break;
            QSqlQuery query(db);
            done = query.exec(statement);
            if (!done)
                m_error = query.lastError().text();
            else if (answer && query.next())
                *answer = query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}

// The tests connect as "kfz", as they do on PostgreSQL, so the history names the same user.
bool MariaDbServer::createUser() {
    // A test constant, pasted as CREATE USER takes no bound values.
    if (adminExec({QStringLiteral("CREATE USER IF NOT EXISTS kfz@localhost IDENTIFIED BY '%1'").arg(password()),
                   QStringLiteral("GRANT ALL ON *.* TO kfz@localhost")}))
        return true;
    m_error = QStringLiteral("no user for the tests: ") + m_error;
    return false;
}

bool MariaDbServer::createDatabase(const QString& name) {
    // A database name cannot be bound; the tests pass only their own plain names.
    return adminExec({QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1` CHARACTER SET utf8mb4 "
                                     "COLLATE utf8mb4_nopad_bin")
                          .arg(name)});
}

QString MariaDbServer::serverVersion() {
    QString version;
    return adminExec({QStringLiteral("SELECT VERSION()")}, &version) ? QStringLiteral("MariaDB ") + version : QString();
}
