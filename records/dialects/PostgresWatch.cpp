/*
 * Puts a time limit on waiting for a PostgreSQL server. A PostgresWatch registers its connection
 * on construction and withdraws it on destruction; in between, one background thread first asks
 * the server to cancel and, after a grace period, shuts the socket down. The entries are shared
 * with that thread under a single mutex. A watch must end before its connection is closed, because
 * its entry holds only the bare socket number.
 */
#include "records/dialects/PostgresWatch.h"

#include <QSqlDriver>

#include <libpq-fe.h>
#include <sys/socket.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace records {

using Clock = std::chrono::steady_clock;

// The watch owns the cancel handle, while the socket still belongs to the connection. Both
// deadlines are set at the start: with a wait of 10 seconds, the cancel is due at 10 and the
// shutdown at 15.
struct PostgresWatch::Entry {
    PGcancel* cancel = nullptr;
    int socket = -1;
    Clock::time_point cancelAt;
    Clock::time_point shutAt;
    bool cancelled = false;
};

namespace {

// Grace after a cancel that the server did not act on: then the link itself is taken for dead.
constexpr std::chrono::seconds shutGrace{5};

class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog* dog = new Watchdog; // never destroyed: its thread runs as long as the process
        return *dog;
    }

    void arm(const std::shared_ptr<PostgresWatch::Entry>& entry) {
        const std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
        // The new deadline may come before the one the thread is sleeping towards, so it has to
        // work out its wait again.
        m_changed.notify_one();
    }

    // run() lets go of the mutex only while it waits, so once this returns the thread no longer
    // uses the entry. The call can block while a cancel is being sent.
    void disarm(const std::shared_ptr<PostgresWatch::Entry>& entry) {
        const std::lock_guard lock(m_mutex);
        m_entries.remove(entry);
    }

private:
    Watchdog() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            Clock::time_point next = Clock::time_point::max();
            const Clock::time_point now = Clock::now();
            for (const auto& entry : m_entries) {
                if (!entry->cancelled && now >= entry->cancelAt) {
                    char error[256];
                    PQcancel(entry->cancel, error, sizeof error); // asynchronous-signal safe, and thread safe
                    // Set whether or not the request got through, so that a failed cancel still
                    // leads on to the shutdown.
                    entry->cancelled = true;
                } else if (entry->cancelled && now >= entry->shutAt && entry->socket >= 0) {
                    ::shutdown(entry->socket, SHUT_RDWR);
                    // Keeps the shutdown from being repeated. The descriptor itself stays open, as
                    // closing it is up to libpq.
                    entry->socket = -1;
                }
                next = std::min(next, entry->cancelled ? entry->shutAt : entry->cancelAt);
            }
            if (next == Clock::time_point::max())
                m_changed.wait(lock);
            else
                m_changed.wait_until(lock, next);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<std::shared_ptr<PostgresWatch::Entry>> m_entries;
};

PGconn* connectionOf(const QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt's driver hands out its PGconn, named by its struct's tag.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    // The QVariant stores the pointer itself, so data() is the address of a PGconn*, which is why
    // the type name is checked first.
    return *static_cast<PGconn* const*>(handle.data());
}

} // namespace

PostgresWatch::PostgresWatch(const QSqlDatabase& db, std::chrono::milliseconds wait) {
    PGconn* connection = connectionOf(db);
    // Without a usable connection m_entry stays null, nothing is armed and the destructor has
    // nothing to undo.
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return;
    m_entry = std::make_shared<Entry>();
    m_entry->cancel = PQgetCancel(connection);
    m_entry->socket = PQsocket(connection);
    m_entry->cancelAt = Clock::now() + wait;
    m_entry->shutAt = m_entry->cancelAt + shutGrace;
    if (!m_entry->cancel) {
        m_entry.reset();
        return;
    }
    Watchdog::instance().arm(m_entry);
}

PostgresWatch::~PostgresWatch() {
    if (!m_entry)
        return;
    // Must come before the handle is freed, or the thread could pass a freed handle to PQcancel().
    Watchdog::instance().disarm(m_entry);
    PQfreeCancel(m_entry->cancel);
}

} // namespace records
