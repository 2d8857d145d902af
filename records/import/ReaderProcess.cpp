/*
 * Reads an Access file through a separate reader program and gives its rows to the caller one at a
 * time. start() checks the file, spawns the child and waits for its opened message; the caller
 * then takes each table with nextTable(), calls next() until it returns false, and ends with
 * finish(). These steps get their messages from read(), which cuts them out of a buffer that
 * fill() tops up from the row pipe while collecting what the child prints. A stream that breaks
 * off or makes no sense ends in failure(), which reaps the child and words the reason from its
 * exit status and the timeout and flood flags.
 */
#include "records/import/ReaderProcess.h"

#include "records/base/SystemError.h"

#include "mdbreader/ReaderFrames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace records {

namespace {

using Kind = MdbError::Kind;
using namespace frames;

// Both the size of one read and the amount of used-up data fill() tolerates at the buffer's front
// before it shifts the rest down.
constexpr qsizetype readChunk = 256 * 1024;
// Only this much of the child's output is kept for quoting; saidLimit is measured against all it
// prints.
constexpr qint64 saidKept = 16 * 1024;
constexpr qint64 saidLimit = 1024 * 1024; // libmdb repeating one complaint without end
constexpr qint64 megabyte = 1024 * 1024;
constexpr auto readerName = "kfz-nutzung-mdb-reader";

QString& programSet() {
    static QString program;
    return program;
}

// A descriptor the reader gets is moved above those it is given as, so that no dup2 in the spawn lands
// on itself (which would keep its close-on-exec flag).
bool moveUp(int& fd) {
    if (fd > rowsFd)
        return true;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, rowsFd + 1);
    ::close(fd);
    // When the duplication fails, fd becomes -1. The old descriptor is closed already, so a later
    // Pipe::close() does not close it twice.
    fd = moved;
    return moved >= 0;
}

// An end that is not open is -1. There is no destructor, so startChild() must close each end or
// hand it on to a member.
struct Pipe {
    int read = -1;
    int write = -1;

    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // Both ends are stored before either is moved, so close() still finds the second one when
        // moving the first fails.
        read = fds[0];
        write = fds[1];
        return moveUp(read) && moveUp(write);
    }
    void close() {
        for (int* fd : {&read, &write}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
};

QString signalText(int signal) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return QStringLiteral("libmdb ist beim Lesen abgestürzt (Speicherzugriffsfehler)");
    case SIGFPE:
        return QStringLiteral("libmdb ist beim Lesen abgestürzt (Rechenfehler)");
    // failure() reports SIGXCPU as a timeout before it would ask for this text.
    case SIGXCPU:
        return {};
    default:
        return QStringLiteral("das Lesen mit libmdb brach ab (Signal %1)").arg(signal);
    }
}

// The first few distinct lines libmdb printed, without control characters.
QString quotedSaying(const QByteArray& saying) {
    QStringList lines;
    QList<QByteArray> said = saying.split('\n');
    if (said.size() > 1 && !saying.endsWith('\n'))
        said.removeLast(); // cut off where the kept part ends
    for (const QByteArray& line : said) {
        QString text = QString::fromUtf8(line.left(200)).trimmed();
        for (QChar& c : text) {
            if (!c.isPrint())
                c = QLatin1Char('?');
        }
        // A repeated line counts once, so the two places go to different complaints.
        if (!text.isEmpty() && !lines.contains(text))
            lines << text;
        if (lines.size() == 2)
            break;
    }
    if (lines.isEmpty())
        return {};
    return QStringLiteral("; libmdb meldete: „%1“").arg(lines.join(QStringLiteral(" / ")));
}

} // namespace

ReaderProcess::Limits ReaderProcess::Limits::forFileSize(qint64 bytes) {
    // Real files need a few times their size at most; a runaway allocation is stopped well before the
    // machine runs short.
    const qint64 physical = qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    Limits limits;
    // A 10 MB file may use 256 + 80 = 336 MB. A 300 MB file would get 2656 MB, but with 8 GB of
    // memory it is held to a quarter, 2048 MB. The ceiling never falls below 256 MB, even on a
    // small machine.
    limits.memoryBytes = std::min(256 * megabyte + 8 * bytes, std::max(256 * megabyte, physical / 4));
    // Whole megabytes only: a file under 1 MB gets 5 seconds, one of 10 MB gets 15.
    limits.seconds = int(5 + bytes / megabyte);
    return limits;
}

// Only the pointers are kept, so the table specs must live until start() has written the request.
ReaderProcess::ReaderProcess(const QString& path, const QList<const TableSpec*>& tables)
    : m_path(path)
    , m_shown(QDir::toNativeSeparators(path))
    , m_tables(tables) {}

ReaderProcess::~ReaderProcess() {
    stop();
}

std::optional<MdbError> ReaderProcess::start() {
    auto checked = checkAccessFile(m_path, m_shown);
    if (auto* error = std::get_if<MdbError>(&checked))
        return *error;
    // Limits set by the caller win over those derived from the file's size.
    if (!m_limitsSet)
        m_limits = Limits::forFileSize(QFileInfo(m_path).size());
    if (auto error = startChild())
        return error;
    auto first = read();
    if (auto* error = std::get_if<MdbError>(&first))
        return *error;
    // An error the child reports itself has already come back from read() as an MdbError; here the
    // message is merely of the wrong type.
    if (std::get<Message>(first).type != kind::opened)
        return failure();
    return std::nullopt;
}

void ReaderProcess::setProgram(const QString& program) {
    programSet() = program;
}

// Set by the tests, or from the environment for programs run from the build tree; otherwise beside the
// program (the build tree) or where the package puts it, relative to the program's own folder.
QString ReaderProcess::program() {
    if (!programSet().isEmpty())
        return programSet();
    const QString fromEnvironment = qEnvironmentVariable("KFZ_MDB_READER");
    // An unset variable gives an empty string, which is not absolute; a relative path is passed
    // over too, as it would depend on the working directory.
    if (QDir::isAbsolutePath(fromEnvironment))
        return fromEnvironment;
    const QDir folder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).dir();
    const QString installed =
        QDir::cleanPath(folder.filePath(QStringLiteral(KFZ_READER_FROM_BINDIR "/") + QLatin1StringView(readerName)));
    const QString beside = folder.filePath(QLatin1StringView(readerName));
    // The installed path wins when both exist. It is also returned when neither does, so the
    // failed spawn names the place where the package puts the reader.
    if (!QFileInfo(installed).isExecutable() && QFileInfo(beside).isExecutable())
        return beside;
    return installed;
}

std::optional<MdbError> ReaderProcess::startChild() {
    const auto refused = [this](int error) {
        return MdbError{Kind::Unreadable, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2")
                                              .arg(mdbQuoted(m_shown), SystemError::reason(error))};
    };
    frames::Request request{getpid(), m_limits.memoryBytes, m_limits.seconds, m_path, {}};
    for (const TableSpec* table : m_tables)
        request.tables << TableSpec{table->name, table->columns};
    const QByteArray said = frames::encodeRequest(request);
    Pipe asked, rows, messages;
    // A Linux pipe holds 64 KiB by default and nobody reads this one yet, so a larger request
    // would block the write below forever.
    if (said.size() > 60 * 1024)
        return refused(ENAMETOOLONG);
    if (!asked.open() || !rows.open() || !messages.open()) {
        // Kept before the closes, which may overwrite errno.
        const int error = errno;
        asked.close(), rows.close(), messages.close();
        return refused(error);
    }
    // The whole request fits the pipe, so it is written before the reader runs.
    const bool written = ::write(asked.write, said.constData(), size_t(said.size())) == said.size();
    ::close(asked.write);
    asked.write = -1;
    // A larger pipe lets the child run ahead while the caller stores rows. The result is not
    // checked, because the default size works as well, only with more waiting.
    fcntl(rows.write, F_SETPIPE_SZ, int(megabyte));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, asked.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, messages.write, STDOUT_FILENO);
    // Both output streams share one pipe, so whatever libmdb prints arrives in m_messages and
    // stays out of the rows.
    posix_spawn_file_actions_adddup2(&actions, messages.write, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, rows.write, rowsFd);
    // Closes the pipes' original descriptors in the child, along with those this process opened
    // without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, rowsFd + 1);
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all); // SIGPIPE above all, which Qt programs may ignore
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // An absolute path, no search, no shell, and nothing of this process's environment.
    const QByteArray program = QFile::encodeName(ReaderProcess::program());
    char* const arguments[] = {const_cast<char*>(program.constData()), nullptr};
    char* const environment[] = {nullptr};
    pid_t child = -1;
    const int spawned =
        written ? posix_spawn(&child, program.constData(), &actions, &attributes, arguments, environment) : errno;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(asked.read);
    ::close(rows.write);
    ::close(messages.write);
    // posix_spawn returns the error number itself. No member has been set yet, so stop() has
    // nothing to undo on this path.
    if (spawned != 0) {
        ::close(rows.read);
        ::close(messages.read);
        return MdbError{
            Kind::Unreadable,
            QStringLiteral("Die Datei %1 kann nicht gelesen werden: das Leseprogramm %2 lässt sich "
                           "nicht starten. %3")
                .arg(mdbQuoted(m_shown), mdbQuoted(QFile::decodeName(program)), SystemError::reason(spawned))};
    }
    // From here the write ends are open in the child alone, so its end shows up as end of file on
    // both pipes.
    m_child = child;
    m_rows = rows.read;
    m_messages = messages.read;
    // drainMessages() reads until the pipe is empty and must not block there. The row pipe stays
    // blocking, since fill() reads it only after poll() has reported it.
    fcntl(m_messages, F_SETFL, O_NONBLOCK);
    return std::nullopt;
}

void ReaderProcess::drainMessages() {
    char chunk[16 * 1024];
    while (m_messages >= 0) {
        const ssize_t got = ::read(m_messages, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return; // nothing more for now
        if (got == 0) {
            ::close(m_messages);
            // poll() ignores a negative descriptor, so fill() goes on watching the rows alone.
            m_messages = -1;
            return;
        }
        // Output beyond the kept part is still read and counted; left in the pipe, it would in
        // time block the child.
        if (m_said.size() < saidKept)
            m_said.append(chunk, qsizetype(std::min<qint64>(got, saidKept - m_said.size())));
        m_saidBytes += got;
        if (m_saidBytes > saidLimit) {
            m_flooded = true;
            return;
        }
    }
}

// Waits, while the time allowed lasts, until `wanted` bytes are buffered; false when they never come.
bool ReaderProcess::fill(qsizetype wanted) {
    while (m_buffer.size() - m_at < wanted) {
        if (m_rows < 0 || m_flooded)
            return false;
        // m_waitedMs adds up over all calls, so the limit covers the whole reading, but only the
        // time spent waiting for the child. What the caller spends on storing rows is not charged.
        const qint64 left = qint64(m_limits.seconds) * 1000 - m_waitedMs;
        if (left <= 0) {
            m_timedOut = true;
            return false;
        }
        // The messages are watched too: a child stuck on a full message pipe would never send its
        // next row.
        pollfd watched[2] = {{m_rows, POLLIN, 0}, {m_messages, POLLIN, 0}};
        QElapsedTimer waiting;
        waiting.start();
        const int ready = poll(watched, 2, int(std::min<qint64>(left, 1000)));
        // A poll that timed out counts as at least 1 ms, so the time left shrinks even when the
        // timer shows 0.
        m_waitedMs += std::max<qint64>(waiting.elapsed(), ready == 0 ? 1 : 0);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        if (watched[1].revents)
            drainMessages();
        if (!watched[0].revents)
            continue;
        // A buffer read to its end is simply emptied. Otherwise the rest is moved down only after
        // more than 256 KiB are used up, so that small messages do not each cost a move.
        if (m_at > 0 && m_at == m_buffer.size()) {
            m_buffer.clear();
            m_at = 0;
        } else if (m_at > readChunk) {
            m_buffer.remove(0, m_at);
            m_at = 0;
        }
        const qsizetype had = m_buffer.size();
        // Grown by a full chunk for the read, then cut back to what arrived; an interrupted read
        // adds nothing.
        m_buffer.resize(had + readChunk);
        const ssize_t got = ::read(m_rows, m_buffer.data() + had, size_t(readChunk));
        m_buffer.resize(had + std::max<qsizetype>(got, 0));
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            ::close(m_rows);
            // Bytes already buffered still count: the loop checks them once more before it gives
            // up. For failure(), -1 means that the child closed the stream by itself.
            m_rows = -1;
        }
    }
    return true;
}

std::variant<ReaderProcess::Message, MdbError> ReaderProcess::read() {
    if (m_child < 0 && m_rows < 0)
        return failure();
    if (!fill(headerSize))
        return failure();
    Message message;
    message.type = m_buffer[m_at];
    quint32 length = 0;
    // The length follows the one-byte type in the machine's own byte order, at an address that
    // need not be aligned, hence the copy.
    std::memcpy(&length, m_buffer.constData() + m_at + 1, 4);
    // The length is checked before waiting for it, so that a garbled header cannot make the buffer
    // grow by up to 4 GB.
    if (length > quint32(64 * megabyte) || !fill(headerSize + qsizetype(length)))
        return failure();
    // A copy, because a later fill() may shift or clear the buffer.
    message.payload = QByteArray(m_buffer.constData() + m_at + headerSize, qsizetype(length));
    m_at += headerSize + qsizetype(length);
    if (message.type == kind::error)
        return childError(message.payload);
    return message;
}

MdbError ReaderProcess::childError(const QByteArray& payload) const {
    const char* at = payload.constData();
    const char* end = at + payload.size();
    // The first byte is the error's kind, Kind::Value being the highest accepted, and the text
    // follows it.
    bool ok = payload.size() > 1 && quint8(payload[0]) <= quint8(Kind::Value);
    const auto errorKind = ok ? Kind(payload[0]) : Kind::Damaged;
    ++at;
    const QString message = takeText(at, end, ok);
    if (!ok)
        return mdbDamaged(m_shown, QStringLiteral("das Lesen lieferte eine unverständliche Antwort"));
    return MdbError{errorKind, message};
}

std::optional<MdbError> ReaderProcess::nextTable() {
    auto message = read();
    if (auto* error = std::get_if<MdbError>(&message))
        return *error;
    const Message& table = std::get<Message>(message);
    if (table.type != kind::table || table.payload.size() != 8)
        return failure();
    std::memcpy(&m_rowCount, table.payload.constData(), 8);
    m_rowsInTable = 0;
    return std::nullopt;
}

// Returns true with a row in `values`, false at the table's end, or an error. After an error of
// Kind::Value the stream is still in step and the caller may go on, as Importer does to count the
// refused records; after failure() the child is gone.
std::variant<bool, MdbError> ReaderProcess::next(QVariantList& values) {
    auto message = read();
    if (auto* error = std::get_if<MdbError>(&message))
        return *error;
    const Message& got = std::get<Message>(message);
    const char* at = got.payload.constData();
    const char* end = at + got.payload.size();
    bool ok = true;
    switch (got.type) {
    case kind::row: {
        values.clear();
        while (ok && at < end) {
            const char tag = *at++;
            if (tag == Null) {
                values << QVariant();
            } else if (tag == Number && end - at >= 8) {
                double number;
                std::memcpy(&number, at, 8);
                at += 8;
                values << QVariant(number);
            } else if (tag == Text) {
                values << QVariant(takeText(at, end, ok));
            } else {
                // An unknown tag, or a number with fewer than eight bytes left, spoils the whole
                // row.
                ok = false;
            }
        }
        if (!ok)
            return failure();
        ++m_rowsInTable;
        return true;
    }
    case kind::value: {
        const QString text = takeText(at, end, ok);
        if (!ok)
            return failure();
        // A refused row counts as well, or the total at the table's end would not match.
        ++m_rowsInTable;
        return MdbError{Kind::Value, text};
    }
    case kind::tableEnd:
        // The count announced by nextTable() must be met exactly, so a table that came up short is
        // not taken for a whole one.
        if (m_rowsInTable != m_rowCount)
            return failure();
        return false;
    default:
        return failure();
    }
}

std::optional<MdbError> ReaderProcess::finish() {
    auto message = read();
    if (auto* error = std::get_if<MdbError>(&message))
        return *error;
    if (std::get<Message>(message).type != kind::done)
        return failure();
    // Everything arrived: the child's end is waited for, but its status no longer matters.
    stop();
    return std::nullopt;
}

// Why the child stopped sending, as the user is told.
MdbError ReaderProcess::failure() {
    const bool running = m_child > 0;
    int status = 0;
    if (running) {
        // Without the kill, waiting for a child that still runs could last forever. If the stream
        // has ended by itself, the child is left to finish, so that its own exit status can be
        // read.
        if (m_timedOut || m_flooded || m_rows >= 0)
            kill(m_child, SIGKILL);
        while (waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
        }
        m_child = -1;
    }
    // Once the child is reaped, its last words are in the pipe and can be quoted.
    drainMessages();
    // The reader itself tells a refused allocation, not what libmdb printed about it, which differs
    // between its versions.
    if (running && WIFEXITED(status) && WEXITSTATUS(status) == memoryExhausted) {
        stop();
        return MdbError{Kind::TooLarge,
                        QStringLiteral("Die Datei %1 braucht mehr Speicher als die %2 MB, die das Lesen einer "
                                       "Access-Datei bekommt.")
                            .arg(mdbQuoted(m_shown))
                            .arg(m_limits.memoryBytes / megabyte)};
    }
    // SIGXCPU, the child's processor time limit, reads the same as a wait that took too long.
    // SIGKILL is left out of the signal texts, since this method sends it itself and it says
    // nothing about the cause.
    QString what;
    if (m_timedOut || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
        what = QStringLiteral("das Lesen dauerte länger als %1 Sekunden").arg(m_limits.seconds);
    else if (m_flooded)
        what = QStringLiteral("libmdb hörte beim Lesen nicht mehr auf, Fehler zu melden");
    else if (running && WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
        what = signalText(WTERMSIG(status));
    else if (running && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        what = QStringLiteral("das Lesen mit libmdb brach ab (Status %1)").arg(WEXITSTATUS(status));
    else
        what = QStringLiteral("das Lesen endete, bevor alle Datensätze gelesen waren");
    stop();
    return mdbDamaged(m_shown, what + quotedSaying(m_said));
}

// Can be called repeatedly: the child and both descriptors are marked as gone. A later read() then
// ends in failure(), unless the child is started again.
void ReaderProcess::stop() {
    if (m_child > 0) {
        kill(m_child, SIGKILL);
        while (waitpid(m_child, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_child = -1;
    }
    for (int* fd : {&m_rows, &m_messages}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace records
