#pragma once

#include "records/dialects/Dialect.h"

namespace records {

// The dialect whose locations look like this one; SQLite takes every location no server takes.
const Dialect& dialectFor(const QString& location);

} // namespace records
