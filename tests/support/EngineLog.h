#pragma once

#include "records/store/Database.h"
#include "support/LogFixture.h"

#include <memory>

// The log each case of a test with engine rows starts from: a fresh LogFixture on the row's engine
// (fetched with KFZ_FETCH_ENGINE), filled as the test asks, and where asked the program's own connection
// to it. A member of the test class: init() starts it, cleanup() ends it. `m_log->` reaches the fixture.
class EngineLog {
public:
    enum Content { Seeded, TablesOnly, NoTables };

    void start(const QString& engine, Content content);
    // start(), then the program's own connection to the log (db()); false when that could not be opened.
    [[nodiscard]] bool startConnected(const QString& engine, Content content);
    // Closes the connection before the log goes; nothing to do when nothing was started.
    void end();

    LogFixture* operator->() const { return m_fixture.get(); }
    records::Database& db() { return m_db; }

private:
    std::unique_ptr<LogFixture> m_fixture;
    records::Database m_db;
};
