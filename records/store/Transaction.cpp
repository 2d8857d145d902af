/*
 * Wraps a database write from begin to commit, with rollback in the destructor while the
 * transaction is still open. A failed begin is kept and returned by commit(). The static helpers
 * repeat a write after a passing conflict and detect a commit that waited too long for its
 * standby.
 */
#include "records/store/Transaction.h"

#include "records/store/Database.h"

#include <QRandomGenerator>
#include <QThread>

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
    QElapsedTimer sent;
    sent.start();
    const auto watched = m_db.dialect().watch(m_db.connection(), m_db.answerWait());
    if (const auto error = m_db.commitWrite()) {
        // The destructor's rollback ends what the engine may still hold open after a refused commit.
        return m_db.engineError(*error, m_action);
    }
    // Cleared only after a successful commit, so the destructor leaves stored work alone and a
    // second commit() is refused.
    m_open = false;
    return unconfirmed(m_db, sent, m_action);
}

MaybeError Transaction::retryingConflicts(const std::function<MaybeError()>& write) {
    MaybeError error = write();
    // `write` runs at most three times: once, then conflictRetries more. An error that is not
    // passing, such as StoredNotShown from commit(), ends the loop, so stored work is not written
    // twice.
    for (int retry = 0; error && error->passing && retry < conflictRetries; ++retry) {
        pauseAfterConflict();
        error = write();
    }
    return error;
}

void Transaction::pauseAfterConflict() {
    // bounded(130) yields 0 to 129, so the pause is 20 to 149 ms.
    QThread::msleep(20 + QRandomGenerator::global()->bounded(130));
}

MaybeError Transaction::unconfirmed(const Database& db, const QElapsedTimer& sent, const QString& action) {
    // The elapsed time stands in for the cancelled wait: with an answer wait of 10000 ms, an
    // answer after 9999 ms counts as confirmed, one after 10000 ms does not.
    if (!db.dialect().cancelsStandbyWait() || sent.elapsed() < db.answerWait().count())
        return std::nullopt;
    return StoreError{StoreError::Kind::StoredNotShown,
                      QStringLiteral("%1: Die Änderung ist auf diesem Server gespeichert, vom Standby noch nicht "
                                     "bestätigt.\nDer Server %2 hat %3 Sekunden lang auf die Bestätigung seines "
                                     "Standby-Servers gewartet. Fällt er aus, bevor der Standby sie hat, fehlt die "
                                     "Änderung dort; bitte sagen Sie der Verwaltung der Server Bescheid.")
                          .arg(action, db.displayName())
                          .arg(db.answerWait().count() / 1000)};
}

} // namespace records
