#pragma once

#include "records/base/Schema.h"
#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <variant>

namespace records {

// How many rows a table holds, counted up to a bound so that a huge log costs no more than that.
struct RowCount {
    qint64 rows = 0;
    bool atLeast = false; // the table holds more than `rows`: the count stopped at its bound
};

[[nodiscard]] std::variant<RowCount, StoreError> countRows(Database& db, const TableSpec& table, qint64 bound);

} // namespace records
