#pragma once

#include <QMap>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// A PostgreSQL server that only goes as far as asking for the password, to see what a client sends:
// its startup parameters (user, database, application_name, ...) and its password in clear. It refuses
// SSL and GSS encryption, and after the password ends the conversation with "password authentication
// failed". One conversation, in a thread of its own, since the client under test may block its caller.
class FakePgServer {
public:
    // Listens on the loopback address, IPv6 when asked; listening() says whether that worked.
    explicit FakePgServer(bool ipv6 = false);
    ~FakePgServer();

    bool listening() const { return m_listener >= 0; }
    int port() const { return m_port; }

    // With hold, the conversation stops after the startup message until release().
    void start(bool hold = false);
    void release();
    bool waitForStartup(int milliseconds);
    bool waitForPassword(int milliseconds);

    QMap<QString, QString> startup() const;
    QString password() const;
    static QString refusal() { return QStringLiteral("password authentication failed for user \"anna\""); }
    // Before start(): ends the conversation with this SQLSTATE and message instead; "PASSWORD" in the
    // message stands for the password the client sent, as a careless server might quote it.
    void refuseWith(const QByteArray& state, const QString& message);
    // Before start(): takes the password and then answers as a server of this version would, every
    // statement with one row of one text (SHOW and SELECT: the version) or as done.
    void acceptAs(const QByteArray& version) { m_version = version; }

private:
    void converse();
    void answerQueries(int client);
    bool waitFor(const bool& flag, int milliseconds);

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_released = false;
    bool m_gotStartup = false;
    bool m_gotPassword = false;
    QMap<QString, QString> m_startup;
    QString m_password;
    QByteArray m_version; // empty: the password is refused
    QByteArray m_state = QByteArrayLiteral("28P01");
    QString m_message = refusal();
};
