#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

// Thin owners of a sqlite3 connection and statement, for the raw benchmarks and the log generator.
namespace bench::sqlite {

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    sqlite3_stmt* get() const { return m_statement; }
    bool ok() const { return m_statement != nullptr; }
    Statement& bind(int index, long long value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    // One step; true for SQLITE_ROW or SQLITE_DONE as asked. The statement is reset after DONE.
    bool step(int expected);
    void reset();
    long long integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    std::string text(int column) const;

private:
    sqlite3_stmt* m_statement = nullptr;
};

class Connection {
public:
    explicit Connection(const std::string& path);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* get() const { return m_db; }
    bool ok() const { return m_db != nullptr; }
    bool exec(const char* sql);
    std::string error() const;

private:
    sqlite3* m_db = nullptr;
};

} // namespace bench::sqlite
