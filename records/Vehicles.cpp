/*
 * Reads the vehicle registrations in one forward pass, ordered by the engine with the id settling
 * ties; if the query cannot be run, the engine's error is returned instead of a list.
 */
#include "records/Vehicles.h"

#include <QSqlError>
#include <QSqlQuery>

namespace records::Vehicles {

std::variant<QStringList, StoreError> registrations(Database& db) {
    // A closed database counts as an empty list, not as an error.
    if (!db.isOpen())
        return QStringList();
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT Kennzeichen FROM Firmenfahrzeuge WHERE Kennzeichen IS NOT NULL "
                                   "ORDER BY Kennzeichen, id")))
        return db.engineError(query.lastError(), QStringLiteral("Das Lesen der Fahrzeugliste"));
    QStringList list;
    while (query.next())
        list << query.value(0).toString();
    return list;
}

} // namespace records::Vehicles
