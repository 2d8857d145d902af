/*
 * Takes a named lock by running the dialect's lock statements in order on the database's
 * connection, and runs its unlock statements on destruction if taking was ever attempted. What a
 * lock looks like is left to the dialect; with no statements, taking succeeds at once.
 */
#include "records/store/SerialLock.h"

#include "records/store/Database.h"

namespace records {

namespace {

bool run(QSqlQuery& query, const BoundStatement& statement) {
    query.prepare(statement.sql);
    for (const QVariant& value : statement.values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

SerialLock::SerialLock(Database& db, QString name)
    : m_db(db)
    , m_name(std::move(name)) {}

SerialLock::~SerialLock() {
    if (!m_taken)
        return;
    // Each unlock statement gets a fresh query, and its result is ignored, as a destructor has
    // nobody to report to.
    for (const BoundStatement& statement : m_db.dialect().unlockStatements(m_name)) {
        QSqlQuery query(m_db.connection());
        run(query, statement);
    }
}

MaybeError SerialLock::take(const QString& action) {
    return take(action, m_db.lockWait());
}

MaybeError SerialLock::take(const QString& action, std::chrono::milliseconds wait) {
    m_taken = true; // a lock of the session may be granted even where its answer is lost
    const QList<BoundStatement> statements = m_db.dialect().lockStatements(m_name, wait);
    for (const BoundStatement& statement : statements) {
        m_statements << QSqlQuery(m_db.connection());
        QSqlQuery& query = m_statements.last();
        if (!run(query, statement))
            return m_db.engineError(query.lastError(), action);
        // Only the last statement's answer decides: a first row holding 1 means granted. The list
        // is not cleared between calls, so this count fits one take per object.
        const bool last = m_statements.size() == statements.size();
        if (last && !(query.next() && query.value(0).toInt() == 1))
            return StoreError{StoreError::Kind::Locked,
                              QStringLiteral("%1 ist nicht möglich.\nEin anderer Benutzer oder ein anderes Programm "
                                             "tut gerade dasselbe. Bitte versuchen Sie es gleich noch einmal.")
                                  .arg(action)};
    }
    return std::nullopt;
}

} // namespace records
