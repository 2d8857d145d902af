#pragma once

#include "records/Database.h"
#include "records/StoreError.h"

#include <QStringList>

#include <variant>

namespace records::Vehicles {

// The registrations of the company's vehicles, in the order the picker lists them.
std::variant<QStringList, StoreError> registrations(Database& db);

} // namespace records::Vehicles
