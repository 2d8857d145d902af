/*
 * Reads and edits the vehicle list in the table Firmenfahrzeuge. Registrations are compared in
 * this code through key() and not by the engine, so adding, removing and finding duplicates agree
 * on what counts as the same one. add() and remove() follow one course: open a transaction, take
 * the serial lock, look for matches, write, commit. Any return before the commit leaves the list
 * as it was.
 */
#include "records/store/Vehicles.h"

#include "records/base/Schema.h"
#include "records/store/SerialLock.h"
#include "records/store/TextMatch.h"
#include "records/store/Transaction.h"

#include <QHash>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>

namespace records::Vehicles {

namespace {

const QString adding = QStringLiteral("Das Hinzufügen des Fahrzeugs");
const QString removing = QStringLiteral("Das Entfernen des Fahrzeugs");

struct Vehicle {
    qint64 id;
    QString registration;
};

// Reads the whole list and compares row by row, so both sides pass through key(): " m-ab 9" finds
// a stored "M-AB 9". More than one row can match, and the spelling returned is the stored one.
[[nodiscard]] std::variant<QList<Vehicle>, StoreError> matching(Database& db, const QString& registration,
                                                                const QString& action) {
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, Kennzeichen FROM Firmenfahrzeuge WHERE Kennzeichen IS NOT NULL")))
        return db.engineError(query.lastError(), action);
    QList<Vehicle> found;
    const QString wanted = key(registration);
    while (query.next()) {
        if (key(query.value(1).toString()) == wanted)
            found << Vehicle{query.value(0).toLongLong(), query.value(1).toString()};
    }
    return found;
}

StoreError alreadyListed(const QString& registration) {
    return {StoreError::Kind::Conflict,
            QStringLiteral("Das Fahrzeug „%1“ ist schon in der Fahrzeugliste.").arg(registration)};
}

// Trims for the message because remove() passes the text on as it was typed.
StoreError notListed(const QString& registration) {
    return {StoreError::Kind::Gone,
            QStringLiteral("Das Fahrzeug „%1“ ist nicht in der Fahrzeugliste.").arg(registration.trimmed())};
}

StoreError refusedRegistration(const QString& reason) {
    return {StoreError::Kind::Field, reason, 0};
}

} // namespace

[[nodiscard]] MaybeError checkRegistration(const QString& registration) {
    // Works on code points, so a character outside the basic plane counts once and not as two
    // surrogates. Trimming comes first: a tab at the end is dropped, while one in the middle is
    // refused below.
    const QList<uint> characters = registration.trimmed().toUcs4();
    if (characters.isEmpty())
        return refusedRegistration(QStringLiteral("Das Kennzeichen ist leer. Bitte geben Sie ein Kennzeichen an."));
    // Positions count from 1 in the trimmed text: for "B\tK" the loop stops at i = 1 and reports
    // place 2 and U+0009.
    for (qsizetype i = 0; i < characters.size(); ++i) {
        if (TextMatch::isInvisible(characters[i]))
            return refusedRegistration(
                QStringLiteral("Das Kennzeichen enthält an Stelle %1 ein Steuerzeichen (U+%2), etwa einen "
                               "Tabulator, Zeilenumbruch oder ein Escape-Zeichen. Bitte geben Sie nur sichtbare "
                               "Zeichen und Leerzeichen an.")
                    .arg(i + 1)
                    .arg(characters[i], 4, 16, QLatin1Char('0')));
    }
    // Exactly maxRegistrationLength characters still pass; with the limit at 20, the 21st is the
    // first too many.
    if (characters.size() > maxRegistrationLength)
        return refusedRegistration(QStringLiteral("Das Kennzeichen ist mit %1 Zeichen zu lang; erlaubt sind "
                                                  "höchstens %2 Zeichen.")
                                       .arg(characters.size())
                                       .arg(maxRegistrationLength));
    return std::nullopt;
}

std::variant<QStringList, StoreError> registrations(Database& db) {
    // A closed database gives an empty list and no error.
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

std::variant<QList<Duplicate>, StoreError> duplicates(Database& db) {
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, Kennzeichen FROM Firmenfahrzeuge WHERE Kennzeichen IS NOT NULL "
                                   "ORDER BY Kennzeichen, id")))
        return db.engineError(query.lastError(), QStringLiteral("Das Lesen der Fahrzeugliste"));
    // Maps each key to its place in the list below. An index stays valid while the list grows,
    // where a pointer to an entry might not.
    QHash<QString, qsizetype> byKey;
    QList<Duplicate> all;
    while (query.next()) {
        const QString registration = query.value(1).toString();
        const QString folded = key(registration);
        if (!byKey.contains(folded)) {
            byKey.insert(folded, all.size());
            all << Duplicate{registration, {}};
        }
        // If "B-KF 1" with id 3 is read before "b-kf 1" with id 7, the second finds index 0 and
        // the entry becomes "B-KF 1" with ids 3 and 7.
        all[byKey.value(folded)].ids << query.value(0).toLongLong();
    }
    // Single entries go only after the loop, as removing one earlier would shift the places byKey
    // holds.
    all.removeIf([](const Duplicate& entry) { return entry.ids.size() < 2; });
    return all;
}

QString key(const QString& registration) {
    // Only the ends are trimmed, so "B-KF 1" and "B-KF1" remain two registrations.
    return registration.trimmed().toCaseFolded();
}

MaybeError add(Database& db, const QString& registration) {
    if (auto refused = checkRegistration(registration))
        return refused;
    const QString trimmed = registration.trimmed();
    // Declared before the transaction and so destroyed after it; the lock itself is taken only
    // once the transaction has begun.
    SerialLock serial(db, vehicleTable().name);
    Transaction transaction(db, adding);
    if (const auto& error = transaction.beginError())
        return error;
    // The same registration in another spelling ("b-kf 1") passes the key: desks change the list in turn.
    if (auto error = serial.take(adding))
        return error;
    auto found = matching(db, trimmed, adding);
    if (auto* error = std::get_if<StoreError>(&found))
        return *error;
    // Names the spelling already in the list, which may differ from the one typed.
    if (const auto& same = std::get<QList<Vehicle>>(found); !same.isEmpty())
        return alreadyListed(same.first().registration);
    // The unique key decides, also against another program that writes the list.
    QSqlQuery insert(db.connection());
    insert.prepare(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES (?)"));
    insert.addBindValue(trimmed);
    if (!insert.exec()) {
        // A duplicate that slipped past the comparison above ends in the same Conflict as one
        // found by it.
        if (db.dialect().isDuplicateKey(insert.lastError()))
            return alreadyListed(trimmed);
        return db.engineError(insert.lastError(), adding);
    }
    return transaction.commit();
}

// Does not call checkRegistration(), so an entry that add() would refuse, say one written by
// another program, can still be removed. All spellings that share the key go together.
MaybeError remove(Database& db, const QString& registration) {
    SerialLock serial(db, vehicleTable().name);
    Transaction transaction(db, removing);
    if (const auto& error = transaction.beginError())
        return error;
    if (auto error = serial.take(removing))
        return error;
    auto found = matching(db, registration, removing);
    if (auto* error = std::get_if<StoreError>(&found))
        return *error;
    const auto& same = std::get<QList<Vehicle>>(found);
    if (same.isEmpty())
        return notListed(registration);
    QSqlQuery erase(db.connection());
    erase.prepare(QStringLiteral("DELETE FROM Firmenfahrzeuge WHERE id = ?"));
    // Another desk may have removed it between the read and the delete: only a row deleted here counts.
    int deleted = 0;
    for (const Vehicle& vehicle : same) {
        erase.bindValue(0, vehicle.id);
        if (!erase.exec())
            return db.engineError(erase.lastError(), removing);
        // Summed over the matches: of two entries with one already gone, 0 + 1 = 1 still commits.
        deleted += erase.numRowsAffected();
    }
    if (deleted == 0)
        return notListed(registration);
    return transaction.commit();
}

} // namespace records::Vehicles
