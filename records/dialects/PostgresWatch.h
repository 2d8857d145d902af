#pragma once

#include "records/dialects/Dialect.h"

#include <QSqlDatabase>

#include <chrono>
#include <memory>

namespace records {

// Watches one request on a PostgreSQL connection for as long as it lives: a request still unanswered
// after `wait` is cancelled (PQcancel, as psql's Ctrl-C); one still unanswered a few seconds after that,
// when the server cannot even be reached to be told, has its connection shut, so that the call returns
// with a lost connection. One thread of the process watches every armed request.
class PostgresWatch : public AnswerWatch {
public:
    PostgresWatch(const QSqlDatabase& db, std::chrono::milliseconds wait);
    ~PostgresWatch() override;
    PostgresWatch(const PostgresWatch&) = delete;
    PostgresWatch& operator=(const PostgresWatch&) = delete;

    struct Entry;

private:
    std::shared_ptr<Entry> m_entry;
};

} // namespace records
