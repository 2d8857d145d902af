/*
 * Plays a PostgreSQL server on the loopback address for a single client, speaking just enough of
 * the wire protocol to log it in or turn it away. start() runs converse() on a thread of its own:
 * it takes the startup message, asks for the password in clear text, and then either sends the
 * refusal set by refuseWith() or, if a version is set, goes on to answerQueries(). The startup
 * parameters, the password and their flags pass between the threads under m_mutex, with m_changed
 * to wake whoever waits. The refusal and the version are read without the lock and must be set
 * before start().
 */
#include "FakePgServer.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

constexpr int patience = 30000; // milliseconds the server waits for the client at each step

// A socket may deliver fewer bytes than asked for, so it reads on until size is used up. Gives
// false on an error, on a closed connection or when nothing arrives within patience, which counts
// anew for each piece. A size of 0 succeeds without reading.
bool readExactly(int socket, char* buffer, qsizetype size) {
    while (size > 0) {
        pollfd ready{socket, POLLIN, 0};
        if (poll(&ready, 1, patience) != 1)
            return false;
        const ssize_t got = ::read(socket, buffer, size_t(size));
        if (got <= 0)
            return false;
        buffer += got;
        size -= got;
    }
    return true;
}

// Each byte goes through quint8 first: where char is signed, 0xFF would otherwise widen to
// 0xFFFFFFFF and spoil the higher bytes.
quint32 bigEndian(const char* bytes) {
    return quint32(quint8(bytes[0])) << 24 | quint32(quint8(bytes[1])) << 16 | quint32(quint8(bytes[2])) << 8 |
           quint32(quint8(bytes[3]));
}

QByteArray int32(quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

void send(int socket, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(socket, bytes.constData() + done, size_t(bytes.size() - done));
        if (written <= 0)
            return;
        done += written;
    }
}

// The length counts its own four bytes but not the type. message('R', int32(3)) is therefore nine
// bytes long: the letter, the length 8 and the value 3.
QByteArray message(char type, const QByteArray& body) {
    return type + int32(quint32(body.size() + 4)) + body;
}

} // namespace

FakePgServer::FakePgServer(bool ipv6) {
    // The port stays 0 in the zeroed address, so the system picks a free one and getsockname()
    // reads it back into m_port. If a step fails the socket is closed and neither member is set.
    const int listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    }
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return;
    }
    m_listener = listener;
    m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

FakePgServer::~FakePgServer() {
    // The order counts: release() wakes a conversation that is being held, join() waits for its
    // end, and only then is the listener closed, which the thread may still be using.
    release();
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void FakePgServer::start(bool hold) {
    m_hold = hold;
    m_thread = std::thread([this] { converse(); });
}

void FakePgServer::release() {
    const std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

// The flag comes by reference so that the condition reads the member anew under the lock at each
// wake-up. A flag set earlier returns at once; after the time is up the result is the flag's value
// at that moment.
bool FakePgServer::waitFor(const bool& flag, int milliseconds) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&flag] { return flag; });
}

bool FakePgServer::waitForStartup(int milliseconds) {
    return waitFor(m_gotStartup, milliseconds);
}

bool FakePgServer::waitForPassword(int milliseconds) {
    return waitFor(m_gotPassword, milliseconds);
}

QMap<QString, QString> FakePgServer::startup() const {
    const std::lock_guard lock(m_mutex);
    return m_startup;
}

QString FakePgServer::password() const {
    const std::lock_guard lock(m_mutex);
    return m_password;
}

void FakePgServer::converse() {
    pollfd ready{m_listener, POLLIN, 0};
    if (poll(&ready, 1, patience) != 1)
        return;
    const int client = accept(m_listener, nullptr, nullptr);
    if (client < 0)
        return;
    char header[8];
    QByteArray body;
    for (;;) { // SSL and GSS requests come first, each answered with 'N', then the startup message
        // The length includes the eight header bytes. Less than 8 would give the body a negative
        // size, and the upper bound keeps a garbled length from asking for a huge buffer.
        if (!readExactly(client, header, 8) || bigEndian(header) < 8 || bigEndian(header) > 10000) {
            ::close(client);
            return;
        }
        body.resize(qsizetype(bigEndian(header)) - 8);
        if (!readExactly(client, body.data(), body.size())) {
            ::close(client);
            return;
        }
        const quint32 code = bigEndian(header + 4);
        if (code == 80877103 || code == 80877104) {
            send(client, "N");
            continue;
        }
        break;
    }
    QMap<QString, QString> parameters;
    // The body is a row of names and values, each ended by a zero byte, with one more zero at the
    // end. "user\0a\0\0" splits into user, a and two empty words; the empty pair is passed over.
    const QList<QByteArray> words = body.split('\0');
    for (qsizetype i = 0; i + 1 < words.size(); i += 2) {
        if (!words[i].isEmpty())
            parameters.insert(QString::fromUtf8(words[i]), QString::fromUtf8(words[i + 1]));
    }
    {
        std::unique_lock lock(m_mutex);
        m_startup = parameters;
        m_gotStartup = true;
        m_changed.notify_all();
        // Waiting gives the mutex back, so the test can read startup() and call release()
        // meanwhile. A release that came earlier is seen at once, and after patience the
        // conversation goes on without one.
        if (m_hold)
            m_changed.wait_for(lock, std::chrono::milliseconds(patience), [this] { return m_released; });
    }
    send(client, message('R', int32(3))); // AuthenticationCleartextPassword
    char type = 0;
    char length[4];
    if (readExactly(client, &type, 1) && type == 'p' && readExactly(client, length, 4) && bigEndian(length) >= 4) {
        // The length counts itself and the closing zero: the password "ab" comes with length 7,
        // leaving a body of 3 bytes that is cut at the zero.
        QByteArray password(qsizetype(bigEndian(length)) - 4, '\0');
        if (readExactly(client, password.data(), password.size())) {
            const std::lock_guard lock(m_mutex);
            m_password = QString::fromUtf8(password.left(password.indexOf('\0')));
            m_gotPassword = true;
            m_changed.notify_all();
        }
    }
    if (!m_version.isEmpty()) {
        answerQueries(client);
        ::close(client);
        return;
    }
    QString text = m_message;
    // password() locks m_mutex itself, so it may only be called here, after the block that held
    // the lock has ended.
    text.replace(QStringLiteral("PASSWORD"), password());
    send(client, message('E', QByteArrayLiteral("SFATAL\0VFATAL\0C") + m_state + QByteArrayLiteral("\0M") +
                                  text.toUtf8() + QByteArrayLiteral("\0\0")));
    ::close(client);
}

namespace {

QByteArray int16(quint16 value) {
    const char bytes[2] = {char(value >> 8), char(value)};
    return QByteArray(bytes, 2);
}

QByteArray parameterStatus(const QByteArray& name, const QByteArray& value) {
    return message('S', name + '\0' + value + '\0');
}

} // namespace

void FakePgServer::answerQueries(int client) {
    send(client, message('R', int32(0)) + parameterStatus("server_version", m_version) +
                     parameterStatus("server_encoding", "UTF8") + parameterStatus("client_encoding", "UTF8") +
                     parameterStatus("standard_conforming_strings", "on") + parameterStatus("integer_datetimes", "on") +
                     message('K', int32(1) + int32(2)) + message('Z', "I"));
    char header[5];
    // Ends when the client says goodbye with 'X', falls silent, closes the connection or sends a
    // length out of range. The caller closes the socket.
    while (readExactly(client, header, 5) && header[0] != 'X' && bigEndian(header + 1) >= 4 &&
           bigEndian(header + 1) < 100000) {
        QByteArray body(qsizetype(bigEndian(header + 1)) - 4, '\0');
        if (!readExactly(client, body.data(), body.size()))
            return;
        const QByteArray query = body.left(body.indexOf('\0')).trimmed().toUpper();
        QByteArray answer;
        // Whatever a SHOW or SELECT asks for, the answer is one row with one column holding
        // m_version. Any other statement is only acknowledged with its first word, so "set x" gets
        // the tag SET, and nothing is carried out.
        if (query.startsWith("SHOW") || query.startsWith("SELECT")) {
            answer = message('T', int16(1) + QByteArrayLiteral("v\0") + int32(0) + int16(0) + int32(25) +
                                      int16(quint16(-1)) + int32(quint32(-1)) + int16(0)) +
                     message('D', int16(1) + int32(quint32(m_version.size())) + m_version) +
                     message('C', QByteArrayLiteral("SELECT 1\0"));
        } else {
            answer = message('C', query.split(' ').value(0) + '\0');
        }
        // The closing 'Z' tells the client that the server is ready again; without it the client
        // would keep waiting for the end of the answer.
        send(client, answer + message('Z', "I"));
    }
}

void FakePgServer::refuseWith(const QByteArray& state, const QString& message) {
    m_state = state;
    m_message = message;
}
