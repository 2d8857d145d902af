#pragma once

#include "records/Database.h"
#include "records/StoreError.h"

#include <QStringList>

#include <variant>

namespace records::Vehicles {

// The registrations of the company's vehicles, in the order the picker lists them.
std::variant<QStringList, StoreError> registrations(Database& db);

// How registrations are compared: without surrounding blanks, ignoring case.
QString key(const QString& registration);

// Adds a vehicle, its registration stored without surrounding blanks. Refuses an empty registration
// (Kind::Field) and one already in the list (Kind::Conflict).
[[nodiscard]] MaybeError add(Database& db, const QString& registration);

// Removes the vehicle with this registration; refuses one that is not in the list (Kind::Gone).
// Usage records naming it keep their text.
[[nodiscard]] MaybeError remove(Database& db, const QString& registration);

} // namespace records::Vehicles
