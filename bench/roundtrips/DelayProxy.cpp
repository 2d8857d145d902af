/*
 * Stands between a TCP client on the loopback address and a server on a Unix socket, holding back
 * every chunk to imitate a slow network and counting the client's turns. start() opens the
 * listener and an accepting thread; each accepted connection gets its own socket to the server and
 * two pump threads, one per direction. The pumps share the delay, the turn count and the stop flag
 * through a shared pointer, which lets them outlive the proxy object.
 */
#include "DelayProxy.h"

#include <arpa/inet.h>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// Which side spoke last on one connection, to count the client's turns.
struct Conversation {
    // Starts as true so that the client's first bytes count as a turn.
    std::atomic<bool> serverSpoke{true};
};

// write() may take only part of the bytes, so it is repeated from where the last call stopped.
bool writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// Moves bytes from `from` to `to`, each chunk delivered half a round trip after it arrived.
void pump(int from, int to, bool fromClient, std::shared_ptr<Conversation> conversation,
          std::shared_ptr<DelayProxy::Shared> shared) {
    std::deque<Chunk> queue;
    bool open = true;
    while ((open || !queue.empty()) && !shared->stopping) {
        // With nothing queued poll() waits without limit for new bytes or the end of the stream.
        int wait = -1;
        if (!queue.empty()) {
            // Rounded up, so 0.4 ms becomes 1 ms; rounding down would give 0 and make the loop
            // spin until the chunk is due.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - Clock::now());
            wait = int(std::max<long long>(0, left.count()));
        }
        pollfd readable{from, POLLIN, 0};
        if (open && poll(&readable, 1, wait) > 0) {
            char buffer[65536];
            const ssize_t n = read(from, buffer, sizeof buffer);
            if (n <= 0) {
                // Reading is over, but chunks already queued are still delivered at their time
                // before the loop ends.
                open = false;
            } else {
                // Chunks sent in a row count once: client, client, server, client makes two turns.
                if (fromClient && conversation->serverSpoke.exchange(false))
                    ++shared->turns;
                if (!fromClient)
                    conversation->serverSpoke = true;
                queue.push_back(
                    {Clock::now() + std::chrono::microseconds(shared->halfTrip.load()), std::string(buffer, n)});
            }
        } else if (!open && !queue.empty()) {
            std::this_thread::sleep_until(queue.front().due);
        }
        while (!queue.empty() && queue.front().due <= Clock::now()) {
            if (!writeAll(to, queue.front().bytes))
                open = false, queue.clear();
            else
                queue.pop_front();
        }
    }
    // Passes the end of the stream on after the last queued chunk, so the receiver gets all bytes
    // before it sees the end.
    shutdown(to, SHUT_WR);
    shutdown(from, SHUT_RD);
}

} // namespace

DelayProxy::DelayProxy(std::string serverSocket)
    : m_serverSocket(std::move(serverSocket)) {}

DelayProxy::~DelayProxy() {
    // The flag is set before the shutdown wakes the accepting thread. The listener is closed only
    // after the join, so its number cannot be reused while accept4() still works on it, and
    // m_pumps is no longer being added to when it is read below.
    m_shared->stopping = true;
    if (m_listener >= 0)
        shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    if (m_listener >= 0)
        close(m_listener);
    for (std::thread& thread : m_pumps)
        thread.detach(); // a pump ends when its peers close; the process may end first
}

bool DelayProxy::start() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at zero, so the system picks a free one and getsockname() tells which.
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void DelayProxy::acceptLoop() {
    while (!m_shared->stopping) {
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        connect(client);
    }
}

void DelayProxy::connect(int client) {
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the zero at its end.
    m_serverSocket.copy(address.sun_path, sizeof address.sun_path - 1);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        if (server >= 0)
            close(server);
        return;
    }
    const int one = 1;
    // Otherwise TCP could hold back small packets and add delays beyond the one set here.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conversation = std::make_shared<Conversation>();
    // Both pumps use both sockets, so the last one to finish closes them; closing earlier could
    // hand a number still in use to another connection.
    auto closing = std::make_shared<std::atomic<int>>(2);
    const auto run = [=, shared = m_shared](int from, int to, bool fromClient) {
        pump(from, to, fromClient, conversation, shared);
        if (--*closing == 0) {
            close(client);
            close(server);
        }
    };
    m_pumps.emplace_back(run, client, server, true);
    m_pumps.emplace_back(run, server, client, false);
}
