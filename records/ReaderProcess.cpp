/*
 * Reads tables of an Access file in a forked child, so that a crash, an endless loop or a runaway
 * allocation in libmdb ends that child and not the program. The child runs MdbReader and writes
 * length-prefixed messages into one pipe, while its stdout and stderr go into a second; the parent
 * decodes the messages and turns failures into an MdbError. Callers follow the order of the
 * stream: start(), then nextTable() and next() until it returns false for each table, and finish()
 * last. A message that arrives out of turn counts as a failure.
 */
#include "records/ReaderProcess.h"

#include "records/SystemError.h"

#include "records/MdbReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace records {

namespace {

using Kind = MdbError::Kind;

// What the child sends: a type byte, the payload's length (4 bytes), the payload.
namespace kind {
constexpr char opened = 'O'; // every table found, with its columns
constexpr char table = 'T';  // the next table begins: the row count its definition records (8 bytes)
constexpr char row = 'R';    // the values of one row
constexpr char value = 'V';  // a row with a value that does not convert: the message
constexpr char tableEnd = 'Z';
constexpr char done = 'D';  // every table read whole
constexpr char error = 'E'; // the reader's refusal: its kind (1 byte), the message
} // namespace kind

// Values in a row: a tag byte, then nothing, 8 bytes of a double, or a length and UTF-16 text.
enum Tag : char { Null = 0, Number = 1, Text = 2 };

// The type byte and the four length bytes; the payload starts right after them.
constexpr qsizetype headerSize = 5;
constexpr qsizetype sendChunk = 64 * 1024;
constexpr qsizetype readChunk = 256 * 1024;
// The first descriptor after stdin, stdout and stderr, so the child can close everything above it
// as one range.
constexpr int childRowsFd = 3;
// Output beyond this is still read and counted towards saidLimit, but not stored.
constexpr qint64 saidKept = 16 * 1024;
constexpr qint64 saidLimit = 1024 * 1024; // libmdb repeating one complaint without end
constexpr qint64 megabyte = 1024 * 1024;

// Writes the number of UTF-16 units, then the units, in the machine's own byte order, which suits
// both ends because the child is a fork. "Kfz" takes 4 + 6 = 10 bytes.
void appendText(QByteArray& out, const QString& text) {
    const quint32 units = quint32(text.size());
    out.append(reinterpret_cast<const char*>(&units), 4);
    out.append(reinterpret_cast<const char*>(text.utf16()), qsizetype(units) * 2);
}

// Moves `at` past the text. When the bytes up to `end` do not hold it, `ok` becomes false; it is
// never set back to true, so one flag serves a whole row.
QString takeText(const char*& at, const char* end, bool& ok) {
    quint32 units = 0;
    if (end - at < 4)
        return ok = false, QString();
    std::memcpy(&units, at, 4);
    at += 4;
    // Widened before doubling: a count of 0x80000000 would wrap to 0 in 32 bits and pass.
    if (quint64(end - at) < quint64(units) * 2)
        return ok = false, QString();
    QString text(qsizetype(units), Qt::Uninitialized);
    std::memcpy(text.data(), at, size_t(units) * 2);
    at += qsizetype(units) * 2;
    return text;
}

// The child's side of the pipe, buffered; a parent that went away ends the child.
class Sender {
public:
    explicit Sender(int fd)
        : m_fd(fd) {
        m_buffer.reserve(2 * sendChunk);
    }

    void send(char type, const QByteArray& payload = {}) {
        begin(type);
        m_buffer += payload;
        end();
    }

    // A row carries no column count; the parent reads tags until the payload ends.
    void row(const QVariantList& values) {
        begin(kind::row);
        for (const QVariant& value : values) {
            if (value.isNull()) {
                m_buffer += char(Null);
            } else if (value.typeId() == QMetaType::Double) {
                const double number = value.toDouble();
                m_buffer += char(Number);
                m_buffer.append(reinterpret_cast<const char*>(&number), sizeof number);
            } else {
                // Dates travel this way too, since MdbReader delivers them as text.
                m_buffer += char(Text);
                appendText(m_buffer, value.toString());
            }
        }
        end();
    }

    void error(const MdbError& error) {
        QByteArray payload(1, char(error.kind));
        appendText(payload, error.message);
        send(kind::error, payload);
        // The child leaves through _exit() after a refusal, and nothing else would write out the
        // buffer.
        flush();
    }

    void flush() {
        const char* at = m_buffer.constData();
        qsizetype left = m_buffer.size();
        // write() may take only part of the bytes, so the rest is offered again.
        while (left > 0) {
            const ssize_t written = ::write(m_fd, at, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                _exit(3);
            at += written;
            left -= written;
        }
        m_buffer.clear();
    }

private:
    // Reserves four bytes for the length, which end() fills in once the payload is complete.
    void begin(char type) {
        m_start = m_buffer.size();
        m_buffer += type;
        m_buffer.append(4, '\0');
    }

    void end() {
        // A row of one number occupies 14 bytes, so its length is 14 - 5 = 9: the tag and the
        // double.
        const quint32 length = quint32(m_buffer.size() - m_start - headerSize);
        std::memcpy(m_buffer.data() + m_start + 1, &length, 4);
        // Flushing happens only between messages, because m_start is an offset into the buffer
        // that flush() empties.
        if (m_buffer.size() >= sendChunk)
            flush();
    }

    int m_fd;
    QByteArray m_buffer;
    qsizetype m_start = 0;
};

// The child's work: every table checked first, so that nothing is written for a file missing one.
void readInChild(int fd, const QString& path, const QList<const TableSpec*>& tables) {
    Sender out(fd);
    MdbReader reader(path);
    if (reader.error())
        return out.error(*reader.error());
    for (const TableSpec* table : tables) {
        if (auto error = reader.openTable(table->name, table->columns))
            return out.error(*error);
    }
    // Stays buffered together with the first rows until sendChunk bytes have gathered or the
    // reading ends.
    out.send(kind::opened);
    QVariantList values;
    for (const TableSpec* table : tables) {
        // Opened again because the reader holds one table at a time and the check above has moved
        // on to the last one.
        if (auto error = reader.openTable(table->name, table->columns))
            return out.error(*error);
        const qint64 rows = reader.rowCount();
        out.send(kind::table, QByteArray(reinterpret_cast<const char*>(&rows), sizeof rows));
        while (true) {
            auto more = reader.next(values);
            if (auto* error = std::get_if<MdbError>(&more)) {
                // A value that does not convert costs only its own row: its message goes out in
                // the row's place and the loop continues. Other errors end the reading.
                if (error->kind != Kind::Value)
                    return out.error(*error);
                QByteArray payload;
                appendText(payload, error->message);
                out.send(kind::value, payload);
                continue;
            }
            if (!std::get<bool>(more))
                break;
            out.row(values);
        }
        out.send(kind::tableEnd);
    }
    // Tells a complete reading from one cut short; a pipe that ends without it makes finish()
    // fail.
    out.send(kind::done);
    out.flush();
}

// The first field of statm is the virtual size in pages: 50000 pages of 4096 bytes are 204800000
// bytes. Gives 0 if the file cannot be opened.
qint64 addressSpaceInUse() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readLine().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
}

void setLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    setrlimit(resource, &limit);
}

QString signalText(int signal) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return QStringLiteral("libmdb ist beim Lesen abgestürzt (Speicherzugriffsfehler)");
    case SIGFPE:
        return QStringLiteral("libmdb ist beim Lesen abgestürzt (Rechenfehler)");
    // failure() reports this signal as exceeded time before it would ask for a text here.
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
    // Text ending in a line break leaves an empty last entry, which is skipped below. Otherwise
    // the last line may be incomplete and is dropped, unless it is the only one.
    if (said.size() > 1 && !saying.endsWith('\n'))
        said.removeLast(); // cut off where the kept part ends
    for (const QByteArray& line : said) {
        QString text = QString::fromUtf8(line.left(200)).trimmed();
        for (QChar& c : text) {
            if (!c.isPrint())
                c = QLatin1Char('?');
        }
        // Repeats do not count towards the two lines: "a", "a", "b", "c" gives "a / b".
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

// With 16 GB of memory, a 10 MB file gets 256 + 80 = 336 MB and 5 + 10 = 15 seconds. With 512 MB
// the cap is 256 MB, not the quarter of 128 MB, so small machines keep a usable minimum.
ReaderProcess::Limits ReaderProcess::Limits::forFileSize(qint64 bytes) {
    // Real files need a few times their size at most; a runaway allocation is stopped well before the
    // machine runs short.
    const qint64 physical = qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    Limits limits;
    limits.memoryBytes = std::min(256 * megabyte + 8 * bytes, std::max(256 * megabyte, physical / 4));
    limits.seconds = int(5 + bytes / megabyte);
    return limits;
}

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
    if (!m_limitsSet)
        m_limits = Limits::forFileSize(QFileInfo(m_path).size());
    if (auto error = startChild())
        return error;
    auto first = read();
    if (auto* error = std::get_if<MdbError>(&first))
        return *error;
    // A refusal by the reader was already returned above as an error with its own message.
    if (std::get<Message>(first).type != kind::opened)
        return failure();
    return std::nullopt;
}

std::optional<MdbError> ReaderProcess::startChild() {
    int rows[2], messages[2];
    // O_CLOEXEC keeps the pipes out of programs started elsewhere in the process; a write end left
    // open there would hold back the end of file.
    if (pipe2(rows, O_CLOEXEC) != 0)
        return MdbError{Kind::Unreadable, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2")
                                              .arg(mdbQuoted(m_shown), SystemError::reason(errno))};
    if (pipe2(messages, O_CLOEXEC) != 0) {
        ::close(rows[0]);
        ::close(rows[1]);
        return MdbError{Kind::Unreadable, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2")
                                              .arg(mdbQuoted(m_shown), SystemError::reason(errno))};
    }
    // Lets the child read ahead while the parent handles rows. The result can be ignored, as a
    // smaller pipe only makes the child wait more often.
    fcntl(rows[1], F_SETPIPE_SZ, int(megabyte));
    // RLIMIT_AS covers the whole address space, and the child starts with a copy of the parent's.
    // With 2000 MB in use and 336 MB allowed, the limit becomes 2336 MB.
    const rlim_t addressSpace = rlim_t(addressSpaceInUse() + m_limits.memoryBytes);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers a parent that dies after prctl(); one that was gone before
        // shows as a changed parent id.
        if (getppid() != parent)
            _exit(1);
        const int nothing = ::open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(messages[1], STDOUT_FILENO);
        dup2(messages[1], STDERR_FILENO);
        dup2(rows[1], childRowsFd);
        // Also closes the child's copies of the read ends. If it kept one, writing after the
        // parent has gone would block on a full pipe instead of failing.
        close_range(childRowsFd + 1, ~0U, 0);
        signal(SIGPIPE, SIG_DFL);
        setLimit(RLIMIT_CORE, 0, 0);
        setLimit(RLIMIT_AS, addressSpace, addressSpace);
        // This limits processor time: SIGXCPU comes at the soft limit, SIGKILL a second later.
        // Time spent waiting for a child that does nothing is limited by fill().
        setLimit(RLIMIT_CPU, rlim_t(m_limits.seconds), rlim_t(m_limits.seconds + 1));
        readInChild(childRowsFd, m_path, m_tables);
        // Skips exit handlers and the stdio buffers inherited from the parent, which belong to the
        // parent's own exit.
        _exit(0);
    }
    ::close(rows[1]);
    ::close(messages[1]);
    // The parent's write ends are closed by now; while it held them, it would never see the pipes
    // end.
    if (child < 0) {
        ::close(rows[0]);
        ::close(messages[0]);
        return MdbError{Kind::Unreadable, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2")
                                              .arg(mdbQuoted(m_shown), SystemError::reason(errno))};
    }
    m_child = child;
    m_rows = rows[0];
    m_messages = messages[0];
    // drainMessages() reads until nothing is left, which would block on an ordinary descriptor
    // while the child lives.
    fcntl(m_messages, F_SETFL, O_NONBLOCK);
    return std::nullopt;
}

// Has to run while rows are awaited as well, or a child that prints a lot would get stuck on a
// full message pipe.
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
            m_messages = -1;
            return;
        }
        // With 16000 of the 16384 bytes held, a read of 1000 adds only 384.
        if (m_said.size() < saidKept)
            m_said.append(chunk, qsizetype(std::min<qint64>(got, saidKept - m_said.size())));
        m_saidBytes += got;
        // The flag makes fill() give up, after which failure() kills the child.
        if (m_saidBytes > saidLimit) {
            m_flooded = true;
            return;
        }
    }
}

// Waits, while the time allowed lasts, until `wanted` bytes are buffered; false when they never come.
bool ReaderProcess::fill(qsizetype wanted) {
    // Bytes before m_at are already consumed and do not count.
    while (m_buffer.size() - m_at < wanted) {
        if (m_rows < 0 || m_flooded)
            return false;
        // Only time spent in poll() is charged, so a caller that is slow with its rows does not
        // use up the limit.
        const qint64 left = qint64(m_limits.seconds) * 1000 - m_waitedMs;
        if (left <= 0) {
            m_timedOut = true;
            return false;
        }
        // poll() skips a negative descriptor, so the message pipe may already be closed here.
        pollfd watched[2] = {{m_rows, POLLIN, 0}, {m_messages, POLLIN, 0}};
        QElapsedTimer waiting;
        waiting.start();
        const int ready = poll(watched, 2, int(std::min<qint64>(left, 1000)));
        // An expired poll counts as at least 1 ms, so the loop runs out of time even when the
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
        // A fully consumed buffer is simply emptied. Otherwise the consumed front is cut off only
        // beyond readChunk, to avoid moving the remainder at every read.
        if (m_at > 0 && m_at == m_buffer.size()) {
            m_buffer.clear();
            m_at = 0;
        } else if (m_at > readChunk) {
            m_buffer.remove(0, m_at);
            m_at = 0;
        }
        const qsizetype had = m_buffer.size();
        m_buffer.resize(had + readChunk);
        const ssize_t got = ::read(m_rows, m_buffer.data() + had, size_t(readChunk));
        // Cuts the buffer back to what arrived; a failed read adds nothing.
        m_buffer.resize(had + std::max<qsizetype>(got, 0));
        // A closed m_rows also tells failure() that the child stopped writing by itself.
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            ::close(m_rows);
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
    std::memcpy(&length, m_buffer.constData() + m_at + 1, 4);
    // A length above 64 MB is treated as garbled instead of being waited for. fill() may shift the
    // buffer and reset m_at, so the positions below are worked out from m_at afresh.
    if (length > quint32(64 * megabyte) || !fill(headerSize + qsizetype(length)))
        return failure();
    message.payload = QByteArray(m_buffer.constData() + m_at + headerSize, qsizetype(length));
    m_at += headerSize + qsizetype(length);
    if (message.type == kind::error)
        return childError(message.payload);
    return message;
}

MdbError ReaderProcess::childError(const QByteArray& payload) const {
    const char* at = payload.constData();
    const char* end = at + payload.size();
    // The kind byte is checked against the range of the enum before the cast.
    bool ok = payload.size() > 1 && quint8(payload[0]) <= quint8(Kind::Value);
    const auto errorKind = ok ? Kind(payload[0]) : Kind::Damaged;
    ++at;
    const QString message = takeText(at, end, ok);
    if (!ok)
        return mdbDamaged(m_shown, QStringLiteral("das Lesen lieferte eine unverständliche Antwort"));
    return MdbError{errorKind, message};
}

// Valid after start() or after next() returned false. With rows still unread the waiting message
// has the wrong type, and failure() ends the child.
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

// After an error of kind Value the stream is intact and the next call delivers the following
// record; after other errors the reading cannot go on.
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
                // Reached by an unknown tag and by a number with fewer than 8 bytes left.
                ok = false;
            }
        }
        if (!ok)
            return failure();
        ++m_rowsInTable;
        return true;
    }
    case kind::value: {
        const QString message = takeText(at, end, ok);
        if (!ok)
            return failure();
        // Counts like a row that was read, since the record exists: row, value, row matches a
        // recorded count of 3.
        ++m_rowsInTable;
        return MdbError{Kind::Value, message};
    }
    case kind::tableEnd:
        // Two rows for a recorded count of 3 mean that records went missing without an error, so
        // the table is not accepted as complete.
        if (m_rowsInTable != m_rowCount)
            return failure();
        return false;
    default:
        return failure();
    }
}

// Call it once the last table has ended; only the final message confirms that the child got
// through every table.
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
        // With the row pipe open the child may be working or blocked in a write, and waitpid()
        // could hang. With it closed, the child is left to end by itself so that its status shows
        // the cause.
        if (m_timedOut || m_flooded || m_rows >= 0)
            kill(m_child, SIGKILL);
        while (waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
        }
        m_child = -1;
    }
    // Done after the child has ended, to catch its last output, such as an abort message.
    drainMessages();
    // The order matters: running out of memory can also end in an abort signal, so the output is
    // searched before the signal is named. SIGKILL gets no text of its own because it is what this
    // class sends.
    QString what;
    if (m_timedOut || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
        what = QStringLiteral("das Lesen dauerte länger als %1 Sekunden").arg(m_limits.seconds);
    else if (m_flooded)
        what = QStringLiteral("libmdb hörte beim Lesen nicht mehr auf, Fehler zu melden");
    else if (m_said.contains("alloc") || m_said.contains("memory"))
        what = QStringLiteral("das Lesen brauchte mehr als %1 MB Speicher").arg(m_limits.memoryBytes / megabyte);
    else if (running && WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
        what = signalText(WTERMSIG(status));
    else if (running && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        what = QStringLiteral("das Lesen mit libmdb brach ab (Status %1)").arg(WEXITSTATUS(status));
    else
        what = QStringLiteral("das Lesen endete, bevor alle Datensätze gelesen waren");
    stop();
    return mdbDamaged(m_shown, what + quotedSaying(m_said));
}

// Can be called repeatedly, as the child and both descriptors are set to -1. A child that has
// already ended keeps its process id until waitpid(), so the signal cannot reach another process.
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
