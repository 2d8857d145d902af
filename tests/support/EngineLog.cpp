/*
 * Builds a fixture for one test case, fills it as asked and opens a second connection to the same
 * log on request.
 */
#include "support/EngineLog.h"

// NoTables matches neither branch, so the fixture is made but not filled.
void EngineLog::start(const QString& engine, Content content) {
    m_fixture = std::make_unique<LogFixture>(engine);
    if (content == Seeded)
        m_fixture->seed();
    else if (content == TablesOnly)
        m_fixture->createTables();
}

bool EngineLog::startConnected(const QString& engine, Content content) {
    start(engine, content);
    m_db = records::Database::open(m_fixture->location());
    return m_db.isOpen();
}

void EngineLog::end() {
    m_db = records::Database();
    m_fixture.reset();
}
