/*
 * Supplies what concrete change writers share: the column set that picks a prepared statement, the
 * common refusal messages, and the scripted loss of an answer.
 */
#include "records/store/ChangeWriter.h"

namespace records {

// Columns 0 and 2 give 1 + 4 = 5; no columns give 0 and a repeated one changes nothing. Column
// numbers must stay below the bit width of unsigned.
unsigned Change::columnSet() const {
    unsigned set = 0;
    for (const int column : columns)
        set |= 1u << column;
    return set;
}

ChangeWriter::ChangeWriter(Database& db, ChangeStatements& statements, const TableSpec& table)
    : m_db(db)
    , m_statements(statements)
    , m_table(table) {}

StoreError ChangeWriter::gone(const QString& action) {
    return {StoreError::Kind::Gone,
            QStringLiteral("%1 ist nicht möglich.\nDer Datensatz wurde inzwischen von einem anderen Benutzer "
                           "gelöscht.")
                .arg(action)};
}

StoreError ChangeWriter::conflict(const QString& action) {
    return {StoreError::Kind::Conflict,
            QStringLiteral("%1 ist nicht möglich.\nDer Datensatz wurde inzwischen von einem anderen Benutzer "
                           "geändert. Bitte brechen Sie ab und bearbeiten Sie ihn erneut.")
                .arg(action)};
}

// Without a script no answer is lost; the check comes first because calling an empty std::function
// throws.
bool ChangeWriter::losesAnswer(WritePoint point) const {
    return m_script && m_script(point) == ScriptedAnswer::LoseAnswer;
}

StoreError ChangeWriter::scriptedLoss(const QString& action) const {
    return {StoreError::Kind::ConnectionLost,
            QStringLiteral("%1 ist nicht möglich.\nDie Verbindung zur Datenbank %2 ist unterbrochen.")
                .arg(action, m_db.displayName())};
}

} // namespace records
