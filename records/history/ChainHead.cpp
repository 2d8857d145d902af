/*
 * Answers where the chain of seals ends by first asking ChainCheck whether the log carries seals,
 * then querying the stored end together with a count of entries; only failed reads become errors.
 */
#include "records/history/ChainHead.h"

#include "records/base/Schema.h"
#include "records/history/ChainCheck.h"
#include "records/store/FieldFormat.h"
#include "records/store/History.h"

#include <QSqlError>
#include <QSqlQuery>

namespace records {

namespace {

const QString reading = QStringLiteral("Das Lesen des Siegels der Änderungshistorie");

} // namespace

std::variant<ChainHead, StoreError> ChainHead::read(Database& db) {
    ChainHead head;
    // Asked first because the statement below names the seal's table and would fail on a log that
    // lacks it.
    const auto sealed = ChainCheck::isSealed(db);
    if (const auto* error = std::get_if<StoreError>(&sealed))
        return *error;
    if (!std::get<bool>(sealed))
        return head;
    // The count, not the head's id: entries written before the seal existed may have left gaps in the ids.
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    // With entries 1, 2 and 5 and the end at 5, the count is 3; an entry 6 beyond the end is left
    // out.
    query.prepare(QStringLiteral("SELECT s.Letztes_Siegel, s.Nachtraeglich_bis, %1, "
                                 "(SELECT COUNT(*) FROM %2 h WHERE h.Historie_id <= s.Letzte_Historie_id) "
                                 "FROM %3 s WHERE s.id = :row")
                      .arg(db.dateAsText(QStringLiteral("s.Nachtraeglich_am")), History::tableName, sealTable().name));
    query.bindValue(QStringLiteral(":row"), 1);
    if (!query.exec())
        return db.engineError(query.lastError(), reading);
    head.sealed = true;
    if (!query.next()) {
        // next() returns false both for no row and for a failed fetch; only the error tells them
        // apart.
        if (query.lastError().isValid())
            return db.engineError(query.lastError(), reading);
        return head;
    }
    // Values are read by their place in the SELECT, so reordering its columns means changing these
    // indexes too.
    head.entries = query.value(3).toLongLong();
    head.seal = query.value(0).toString();
    head.sealedLaterUpTo = query.value(1).toLongLong();
    head.sealedLaterAt = FieldFormat::readStored(query.value(2));
    return head;
}

} // namespace records
