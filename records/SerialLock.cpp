/*
 * Holds a named lock of the database engine for as long as the object lives: take() acquires it
 * and the destructor gives it back.
 */
#include "records/SerialLock.h"

#include "records/Database.h"

namespace records {

SerialLock::SerialLock(Database& db, QString name)
    : m_db(db)
    , m_name(std::move(name)) {}

SerialLock::~SerialLock() {
    // A lock that take() did not get may be held by someone else and must not be released here.
    if (!m_taken)
        return;
    QSqlDatabase connection = m_db.connection();
    m_db.dialect().releaseLock(connection, m_name);
}

MaybeError SerialLock::take(const QString& action) {
    QSqlDatabase connection = m_db.connection();
    QSqlError error;
    if (m_db.dialect().takeLock(connection, m_name, m_db.lockWait(), &error)) {
        m_taken = true;
        return std::nullopt;
    }
    // A refusal without an engine error is reported as a lock held elsewhere.
    if (error.isValid())
        return m_db.engineError(error, action);
    return StoreError{StoreError::Kind::Locked,
                      QStringLiteral("%1 ist nicht möglich.\nEin anderer Benutzer oder ein anderes Programm tut "
                                     "gerade dasselbe. Bitte versuchen Sie es gleich noch einmal.")
                          .arg(action)};
}

} // namespace records
