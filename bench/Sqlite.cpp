/*
 * Ties SQLite handles to object lifetime, so destructors finalize statements and close the
 * connection. A constructor that fails leaves a null handle, which ok() reports, instead of
 * throwing. Values go in through chained bind() calls, step() runs the statement, and columns are
 * read while it stands on a row. Destroy statements before their Connection, since sqlite3_close
 * refuses while one is unfinalized.
 */
#include "Sqlite.h"

#include <utility>

namespace bench::sqlite {

Statement::Statement(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

Statement::Statement(Statement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)) {}

// Swapping hands the old statement to the other object, whose destructor finalizes it.
Statement& Statement::operator=(Statement&& other) noexcept {
    std::swap(m_statement, other.m_statement);
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

Statement& Statement::bind(int index, long long value) {
    sqlite3_bind_int64(m_statement, index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    sqlite3_bind_double(m_statement, index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may die before step().
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

bool Statement::step(int expected) {
    const int result = sqlite3_step(m_statement);
    // Errors reset too, not only DONE. After a row the statement stays put for column reads;
    // bindings survive a reset.
    if (result != SQLITE_ROW)
        sqlite3_reset(m_statement);
    return result == expected;
}

void Statement::reset() {
    sqlite3_reset(m_statement);
}

std::string Statement::text(int column) const {
    // Fetch the text before its byte count, as the call may convert the value. SQL NULL becomes an
    // empty string.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return bytes ? std::string(bytes, sqlite3_column_bytes(m_statement, column)) : std::string();
}

Connection::Connection(const std::string& path) {
    // Without SQLITE_OPEN_CREATE, a missing file is an error.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which must be closed.
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_db, 5000); // as the program waits for another desk's lock
}

Connection::~Connection() {
    sqlite3_close(m_db);
}

bool Connection::exec(const char* sql) {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string Connection::error() const {
    return m_db ? sqlite3_errmsg(m_db) : "cannot open";
}

} // namespace bench::sqlite
