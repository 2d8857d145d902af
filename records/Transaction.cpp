#include "records/Transaction.h"

#include "records/Database.h"

namespace records {

Transaction::Transaction(Database& db, QString action)
    : m_db(db)
    , m_action(std::move(action)) {
    if (const auto error = m_db.beginWrite())
        m_beginError = m_db.engineError(*error, m_action);
    else
        m_open = true;
}

Transaction::~Transaction() {
    if (m_open)
        m_db.rollbackWrite();
}

MaybeError Transaction::commit() {
    if (m_beginError)
        return m_beginError;
    if (!m_open)
        return StoreError{StoreError::Kind::Engine,
                          QStringLiteral("%1 ist nicht möglich.\nDie Änderung ist schon abgeschlossen.").arg(m_action)};
    if (const auto error = m_db.commitWrite()) {
        // The destructor's rollback ends what the engine may still hold open after a refused commit.
        return m_db.engineError(*error, m_action);
    }
    m_open = false;
    return std::nullopt;
}

} // namespace records
