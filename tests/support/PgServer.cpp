/*
 * Runs a throwaway PostgreSQL server through initdb and pg_ctl and hands out addresses on its Unix
 * socket. instance() gets the process's server either from initialise(), which builds a data
 * folder and calls start(), or from attach(), which reads the file that startForRun() wrote. Both
 * fill m_folder, m_port and m_binaries, on which the later calls rely. m_owned decides who cleans
 * up: while it is set, the destructor stops the server and the folder goes with it; when it is
 * null, both are left alone.
 */
#include "support/PgServer.h"

#include "support/RunServers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVersionNumber>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace {

// Kept outside the object, because instance() discards a candidate that failed and whyNot() must
// still give its reason.
QString& failure() {
    static QString text;
    return text;
}

// KFZ_PG_BINARIES names the folder of initdb, pg_ctl and postgres of another installation, e.g. a server
// version unpacked from its package for a run of the tests against it; else the newest version Debian's
// packages installed, by number: 18 before 9.6.
QString findBinaries() {
    // A chosen folder without initdb gives an empty result instead of falling back to the
    // system's, so a run meant for one version can't silently test another.
    if (const QString chosen = qEnvironmentVariable("KFZ_PG_BINARIES"); !chosen.isEmpty())
        return QFileInfo::exists(chosen + QStringLiteral("/initdb")) ? chosen : QString();
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    // A version folder may lack the server programs: with 17 and 15 present but initdb only in 15,
    // the result is 15's bin folder.
    for (const QString& version : found) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFileInfo::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

} // namespace

bool& ownServerOnly() {
    static bool own = false;
    return own;
}

PgServer* PgServer::instance() {
    // The initialiser runs once per process, so a failure is final too: later calls return nullptr
    // without another attempt. It is also the one place that reads ownServerOnly(), which is why
    // setting that flag afterwards changes nothing.
    static std::unique_ptr<PgServer> server = [] {
        std::unique_ptr<PgServer> candidate(new PgServer);
        const QString shared = ownServerOnly() ? QString() : runservers::runServerFile(QStringLiteral("postgresql"));
        if (!(shared.isEmpty() ? candidate->initialise() : candidate->attach(shared))) {
            // The text must be copied before reset() destroys the candidate that holds it.
            failure() = candidate->m_error;
            candidate.reset();
        }
        return candidate;
    }();
    return server.get();
}

void PgServer::keepToOwnServer() {
    ownServerOnly() = true;
}

bool PgServer::startForRun(const QString& file, QString* why) {
    PgServer server;
    QSettings state(file, QSettings::IniFormat);
    // Drops what an earlier run left; an old "unavailable" entry would make attach() refuse the
    // new server.
    state.clear();
    if (!server.initialise()) {
        // Tests then skip the engine, or fail in CI, with this reason.
        state.setValue(QStringLiteral("unavailable"), server.m_error);
        *why = server.m_error;
        return false;
    }
    state.setValue(QStringLiteral("folder"), server.m_folder);
    state.setValue(QStringLiteral("port"), server.m_port);
    state.setValue(QStringLiteral("binaries"), server.m_binaries);
    state.setValue(QStringLiteral("version"), server.serverVersion());
    // Writes now, since status() can report a failed write only after it was tried.
    state.sync();
    if (state.status() != QSettings::NoError) {
        *why = QStringLiteral("cannot write %1").arg(file);
        return false;
    }
    // The server and its folder stay for the run; on every other way out they go with `server`.
    server.m_owned->setAutoRemove(false);
    // Auto-remove is off by now, so this frees the object but keeps the folder. With m_owned null,
    // the destructor of `server` returns before it would stop the server.
    server.m_owned.reset();
    return true;
}

bool PgServer::stopForRun(const QString& file, QString* why) {
    PgServer server;
    if (!server.attach(file)) {
        *why = server.m_error;
        return true; // nothing was started
    }
    // "immediate" skips the orderly shutdown, which is enough for data about to be deleted; -w
    // waits for the end, so the folder isn't removed under a running server.
    const bool stopped =
        server.run({server.m_binaries + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), server.dataFolder(),
                    QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    if (!stopped)
        *why = QStringLiteral("the server in %1 did not stop").arg(server.m_folder);
    // attach() has refused an empty folder name, which matters here: QDir takes an empty path as
    // the current directory.
    QDir(server.m_folder).removeRecursively();
    QFile::remove(file);
    return stopped;
}

bool PgServer::attach(const QString& file) {
    const QSettings state(file, QSettings::IniFormat);
    m_error = state.value(QStringLiteral("unavailable")).toString();
    if (!m_error.isEmpty())
        return false;
    m_folder = state.value(QStringLiteral("folder")).toString();
    m_port = state.value(QStringLiteral("port")).toInt();
    m_binaries = state.value(QStringLiteral("binaries")).toString();
    // A missing file ends here as well, as its values read as empty texts and port 0. Nothing
    // contacts the server, so success means only that the description is complete.
    if (m_folder.isEmpty() || m_port == 0 || m_binaries.isEmpty()) {
        m_error = QStringLiteral("%1 describes no server").arg(file);
        return false;
    }
    return true;
}

QString PgServer::whyNot() {
    return failure();
}

bool PgServer::run(const QStringList& command, QString* output) const {
    QStringList arguments = command;
    QString program = arguments.takeFirst();
    // As root, "initdb -D x" becomes "runuser -u postgres -- initdb -D x"; the "--" keeps runuser
    // from taking the program's options as its own.
    if (geteuid() == 0) {
        arguments.prepend(program);
        arguments = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + arguments;
        program = QStringLiteral("runuser");
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_folder);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // False covers a program that could not start, ran past two minutes, crashed or returned a
    // nonzero code.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PgServer::initialise() {
    m_binaries = findBinaries();
    if (m_binaries.isEmpty()) {
        const QString chosen = qEnvironmentVariable("KFZ_PG_BINARIES");
        m_error = chosen.isEmpty() ? QStringLiteral("PostgreSQL is not installed (no initdb under /usr/lib/postgresql)")
                                   : QStringLiteral("no initdb in KFZ_PG_BINARIES=%1").arg(chosen);
        return false;
    }
    m_owned = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kfz-pg-XXXXXX"));
    if (!m_owned->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_folder = m_owned->path();
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        // The temporary folder is open to its owner alone, so without the change of owner the
        // postgres user could not create anything in it.
        if (!user || chown(QFile::encodeName(m_folder).constData(), user->pw_uid, user->pw_gid) != 0) {
            m_error = QStringLiteral("running as root, but there is no user \"postgres\" to run the server as");
            return false;
        }
    }
    // Gives 20000 to 59999. With no TCP port in use, the number only names the socket file: a draw
    // of 5432 gives 25432 and ".s.PGSQL.25432" in m_folder.
    m_port = 20000 + int(QRandomGenerator::global()->bounded(40000));
    QString output;
    if (!run({m_binaries + QStringLiteral("/initdb"), QStringLiteral("-D"), dataFolder(), QStringLiteral("-U"),
              QStringLiteral("kfz"), QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--no-locale")},
             &output)) {
        m_error = QStringLiteral("initdb failed: ") + output;
        return false;
    }
    if (!start()) {
        m_error = QStringLiteral("the server did not start: ") + m_error;
        return false;
    }
    return true;
}

QString PgServer::dataFolder() const {
    return m_folder + QStringLiteral("/data");
}

bool PgServer::start() {
    // -k puts the socket in m_folder, the empty listen_addresses turns TCP off, and -F does
    // without fsync.
    const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses= -F").arg(m_folder).arg(m_port);
    QString output;
    const bool started = run({m_binaries + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dataFolder(),
                              QStringLiteral("-o"), options, QStringLiteral("-l"),
                              m_folder + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("start")},
                             &output);
    if (!started)
        m_error = output;
    return started;
}

// "fast" disconnects the clients and shuts down in order. Data folder and port stay as they are,
// so start() brings the same databases back at the same address.
bool PgServer::stop() {
    return run({m_binaries + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dataFolder(), QStringLiteral("-m"),
                QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
}

PgServer::~PgServer() {
    if (!m_owned)
        return; // the run's server, stopped by the run
    // Runs before the members are destroyed, so the server is stopped while its folder still
    // exists; m_owned deletes that afterwards.
    run({m_binaries + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dataFolder(), QStringLiteral("-m"),
         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

QString PgServer::uri(const QString& name) const {
    return QStringLiteral("postgresql://kfz@/%1?host=%2&port=%3").arg(name, m_folder).arg(m_port);
}

bool PgServer::createDatabase(const QString& name) {
    bool created = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg-admin"));
        db.setHostName(m_folder);
        db.setPort(m_port);
        db.setUserName(QStringLiteral("kfz"));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery exists(db);
            exists.prepare(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"));
            exists.addBindValue(name);
            // An existing database counts as success. The lookup is needed because PostgreSQL has
            // no IF NOT EXISTS for CREATE DATABASE.
            created = exists.exec() && exists.next();
            if (!created) {
                // A database name cannot be bound; the tests pass only their own plain names.
                created = QSqlQuery(db).exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            }
        }
    }
    // The block above has ended, so no QSqlDatabase or QSqlQuery still uses the connection; Qt
    // requires that before removal.
    QSqlDatabase::removeDatabase(QStringLiteral("pg-admin"));
    return created;
}

// Empty when the server can't be reached or asked; startForRun() stores that without treating it
// as a failure.
QString PgServer::serverVersion() const {
    QString version;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg-version"));
        db.setHostName(m_folder);
        db.setPort(m_port);
        db.setUserName(QStringLiteral("kfz"));
        db.setDatabaseName(QStringLiteral("postgres"));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SHOW server_version")) && query.next())
            version = QStringLiteral("PostgreSQL ") + query.value(0).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pg-version"));
    return version;
}
