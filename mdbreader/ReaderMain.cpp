// kfz-nutzung-mdb-reader: reads the tables of an Access file for the importer, which starts it (see
// ReaderProcess). It is a program of its own so that libmdb is loaded only here, and whatever libmdb does
// with a damaged file ends with this process. It takes its request on standard input, limits itself
// before libmdb sees the file, sends the rows over descriptor 3 and writes nothing anywhere else.
#include "mdbreader/MdbAllocations.h"
#include "mdbreader/MdbReader.h"
#include "mdbreader/ReaderFrames.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace records;
using namespace records::frames;

constexpr qsizetype sendChunk = 64 * 1024;
constexpr qsizetype requestLimit = 1024 * 1024;

// The reader's side of the pipe, buffered; an importer that went away ends the reader.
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

    void row(const QVariantList& values) {
        begin(kind::row);
        for (const QVariant& value : values) {
            if (value.isNull()) {
                m_buffer += char(Null);
            } else if (value.typeId() == QMetaType::Double) {
                m_buffer += char(Number);
                appendNumber(m_buffer, value.toDouble());
            } else {
                m_buffer += char(Text);
                appendText(m_buffer, value.toString());
            }
        }
        end();
    }

    void error(const MdbError& error) {
        endIfMemoryRanOut();
        QByteArray payload(1, char(error.kind));
        appendText(payload, error.message);
        send(kind::error, payload);
        flush();
    }

    // What libmdb did after a refused allocation is not to be trusted, whatever it returned.
    static void endIfMemoryRanOut() {
        if (allocations::failed())
            _exit(memoryExhausted);
    }

    void flush() {
        const char* at = m_buffer.constData();
        qsizetype left = m_buffer.size();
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
    void begin(char type) {
        m_start = m_buffer.size();
        m_buffer += type;
        m_buffer.append(4, '\0');
    }

    void end() {
        const quint32 length = quint32(m_buffer.size() - m_start - headerSize);
        std::memcpy(m_buffer.data() + m_start + 1, &length, 4);
        if (m_buffer.size() >= sendChunk)
            flush();
    }

    int m_fd;
    QByteArray m_buffer;
    qsizetype m_start = 0;
};

// Every table is checked first, so that nothing is written for a file missing one.
void readTables(Sender& out, const Request& request) {
    MdbReader reader(request.path);
    if (reader.error())
        return out.error(*reader.error());
    for (const TableSpec& table : request.tables) {
        if (auto error = reader.openTable(table.name, table.columns))
            return out.error(*error);
    }
    out.send(kind::opened);
    QVariantList values;
    for (const TableSpec& table : request.tables) {
        if (auto error = reader.openTable(table.name, table.columns))
            return out.error(*error);
        QByteArray rows;
        appendNumber(rows, qint64(reader.rowCount()));
        out.send(kind::table, rows);
        while (true) {
            auto more = reader.next(values);
            if (auto* error = std::get_if<MdbError>(&more)) {
                if (error->kind != MdbError::Kind::Value)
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
    Sender::endIfMemoryRanOut();
    out.send(kind::done);
}

std::optional<Request> readRequest() {
    QByteArray bytes;
    char chunk[16 * 1024];
    while (bytes.size() <= requestLimit) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return decodeRequest(bytes);
        bytes.append(chunk, got);
    }
    return std::nullopt;
}

qint64 addressSpaceInUse() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readLine().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Never above a limit this process was started with.
bool setLimit(int resource, rlim_t soft, rlim_t hard) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0)
        return false;
    const rlim_t ceiling = limit.rlim_max;
    limit.rlim_cur = std::min(soft, ceiling);
    limit.rlim_max = std::min(hard, ceiling);
    return setrlimit(resource, &limit) == 0;
}

} // namespace

int main() {
    if (isatty(STDIN_FILENO)) {
        std::fputs("kfz-nutzung-mdb-reader liest Access-Dateien für „kfz-nutzung import“ und wird nur von "
                   "dort gestartet.\n",
                   stderr);
        return 2;
    }
    const auto request = readRequest();
    if (!request)
        return 2;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != pid_t(request->parent))
        return 1;
    const rlim_t addressSpace = rlim_t(addressSpaceInUse() + request->memoryBytes);
    const rlim_t seconds = rlim_t(request->seconds);
    if (!setLimit(RLIMIT_CORE, 0, 0) || !setLimit(RLIMIT_AS, addressSpace, addressSpace) ||
        !setLimit(RLIMIT_CPU, seconds, seconds + 1))
        return 4;
    allocations::exitOnFailure(memoryExhausted);
    Sender out(rowsFd);
    readTables(out, *request);
    out.flush();
    return 0;
}
