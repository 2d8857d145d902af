/*
 * Relays loopback TCP connections to a Unix socket and can drop one of them at a chosen moment. An
 * acceptor thread pairs each client with a new server connection and gives the pair to a pump
 * thread of its own. The pumps share the armed sends and the flags with the proxy object. port()
 * is useful only after start() has succeeded, and the destructor stops the acceptor before it
 * joins the pumps.
 */
#include "CuttingProxy.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// `sends` is read and changed only under the mutex; the flags are atomic because the loops and
// hasCut() read them without it.
struct CuttingProxy::Shared {
    QMutex mutex;
    QList<QByteArray> sends; // what the connection to cut must send, in order; empty when not armed
    std::atomic<bool> cut{false};
    std::atomic<bool> stopping{false};
};

namespace {

bool writeAll(int fd, const char* bytes, ssize_t size) {
    // write() may take only part of the bytes, so the rest is sent from where it stopped.
    for (ssize_t done = 0; done < size;) {
        const ssize_t n = write(fd, bytes + done, size_t(size - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Passes bytes both ways until either side closes, or until the server answers the send to cut.
void pump(int client, int server, std::shared_ptr<CuttingProxy::Shared> shared) {
    int matched = 0; // of the armed sends, seen on this connection
    bool cutAtAnswer = false;
    char buffer[65536];
    while (!shared->stopping) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        // The timeout of 200 ms lets an idle pump look at `stopping` again, which bounds the
        // destructor's wait in join().
        if (poll(fds, 2, 200) < 0)
            break;
        // Any event counts, also a hang-up or an error: read() then returns 0 or less and the loop
        // ends.
        if (fds[0].revents) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (!cutAtAnswer && !shared->cut) {
                QMutexLocker lock(&shared->mutex);
                const QByteArray chunk(buffer, n);
                // One chunk advances the count by one at most. With "A" and "B" armed, a chunk
                // holding both matches only "A", and "B" must come in a later read.
                if (matched < shared->sends.size() && chunk.contains(shared->sends[matched]))
                    ++matched;
                // Without the test for empty, an unarmed proxy would cut at once, as 0 matches
                // equal 0 sends.
                cutAtAnswer = !shared->sends.isEmpty() && matched == shared->sends.size();
            }
            if (!writeAll(server, buffer, n))
                break;
        }
        if (fds[1].revents) {
            // The server has begun to answer the matched send. Its bytes stay unread, so the
            // client sees only the closed connection; clearing the sends disarms the proxy for the
            // other connections.
            if (cutAtAnswer) {
                shared->cut = true;
                QMutexLocker lock(&shared->mutex);
                shared->sends.clear();
                break;
            }
            const ssize_t n = read(server, buffer, sizeof buffer);
            if (n <= 0 || !writeAll(client, buffer, n))
                break;
        }
    }
    // The pump owns both descriptors from the moment it is started, so each way out of the loop
    // must come here.
    close(client);
    close(server);
}

} // namespace

CuttingProxy::CuttingProxy(QString serverSocket)
    : m_serverSocket(std::move(serverSocket))
    , m_shared(std::make_shared<Shared>()) {}

// The shutdown wakes an acceptor blocked in accept4(), which would not notice the flag. The
// listener is closed only after the join, so its number cannot be reused under the running thread.
// By then no thread adds to m_pumps, and the list can be walked without a lock.
CuttingProxy::~CuttingProxy() {
    m_shared->stopping = true;
    if (m_listener >= 0)
        shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    if (m_listener >= 0)
        close(m_listener);
    for (std::thread& thread : m_pumps)
        thread.join(); // each polls with a short timeout and sees `stopping`
}

bool CuttingProxy::start() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    // bind() was given port 0, which lets the system pick a free one; getsockname() wrote that
    // port back into `address`.
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

// Resetting `cut` makes the proxy usable for another round, and hasCut() then speaks of the new
// one.
void CuttingProxy::cutAnswerTo(const QList<QByteArray>& sends) {
    QMutexLocker lock(&m_shared->mutex);
    m_shared->sends = sends;
    m_shared->cut = false;
}

void CuttingProxy::acceptLoop() {
    const QByteArray path = m_serverSocket.toLocal8Bit();
    while (!m_shared->stopping) {
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            if (server >= 0)
                close(server);
            // Only this client is dropped when the server cannot be reached; the next one gets a
            // new attempt.
            continue;
        }
        const int one = 1;
        // Small answers go out at once instead of waiting to be gathered with later ones.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_pumps.emplace_back(pump, client, server, m_shared);
    }
}

bool CuttingProxy::hasCut() const {
    return m_shared->cut;
}

std::pair<QString, QString> CuttingProxy::around(const QString& location, int port) {
    const QUrl url(location);
    const QUrlQuery query(url.query());
    QUrl proxied = url;
    proxied.setHost(QStringLiteral("127.0.0.1"));
    proxied.setPort(port);
    proxied.setQuery(QString());
    if (url.scheme() == QLatin1String("mariadb"))
        return {query.queryItemValue(QStringLiteral("socket")), proxied.toString()};
    // PostgreSQL names its socket after the port: host=/run/pg and port=5433 give
    // /run/pg/.s.PGSQL.5433.
    return {QStringLiteral("%1/.s.PGSQL.%2")
                .arg(query.queryItemValue(QStringLiteral("host")), query.queryItemValue(QStringLiteral("port"))),
            proxied.toString()};
}
