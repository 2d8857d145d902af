#pragma once

#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <QStringList>

#include <variant>

namespace records::Vehicles {

// The registrations of the company's vehicles, in the order the picker lists them.
[[nodiscard]] std::variant<QStringList, StoreError> registrations(Database& db);

// A registration the vehicle list holds more than once (as key() compares them), with the ids of its
// entries: a log from before the list had a unique key, or one another program wrote.
struct Duplicate {
    QString registration; // as the first entry has it
    QList<qint64> ids;
};
[[nodiscard]] std::variant<QList<Duplicate>, StoreError> duplicates(Database& db);

// How registrations are compared: without surrounding blanks, ignoring case.
QString key(const QString& registration);

// The most characters a registration may have: German plates have at most 8 plus separators; the
// rest is room for foreign and special plates.
constexpr int maxRegistrationLength = 20;

// Refuses (Kind::Field) what cannot be a registration: an empty text, one with control or other
// invisible characters (a tab, a line break, an escape, a bidi override), one longer than
// maxRegistrationLength. Blanks around it are not counted.
[[nodiscard]] MaybeError checkRegistration(const QString& registration);

// Adds a vehicle, its registration stored without surrounding blanks. Refuses what checkRegistration()
// refuses and a registration already in the list (Kind::Conflict).
[[nodiscard]] MaybeError add(Database& db, const QString& registration);

// Removes the vehicle with this registration; refuses one that is not in the list (Kind::Gone).
// Usage records naming it keep their text.
[[nodiscard]] MaybeError remove(Database& db, const QString& registration);

} // namespace records::Vehicles
