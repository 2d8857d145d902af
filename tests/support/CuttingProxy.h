#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// A loopback TCP proxy in front of a server's Unix socket that can lose one answer: once armed, the
// connection whose client sends the armed byte strings in that order, each in one send, has the send
// holding the last of them passed to the server, and is cut as soon as the server starts to answer it.
// The server has done the work; the client never hears of it. Every later connection is passed through.
class CuttingProxy {
public:
    // The Unix socket of the server a test log's address names, and the same log's address through a
    // proxy on `port`.
    static std::pair<QString, QString> around(const QString& location, int port);

    explicit CuttingProxy(QString serverSocket);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    bool start(); // listens on 127.0.0.1, on a port of the system's choosing
    int port() const { return m_port; }
    void cutAnswerTo(const QList<QByteArray>& sends);
    bool hasCut() const;

    struct Shared;

private:
    void acceptLoop();

    QString m_serverSocket;
    int m_listener = -1;
    int m_port = 0;
    std::shared_ptr<Shared> m_shared;
    std::thread m_acceptor;
    std::vector<std::thread> m_pumps;
};
