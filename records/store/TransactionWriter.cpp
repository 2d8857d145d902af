/*
 * Runs a single change against the database inside one transaction and reports whether it was
 * stored, may have been stored, or failed. The change's kind picks the path through edit(), add()
 * or remove(), and each path also makes its history entry through the shared statements. The first
 * error stops the work and travels back as a MaybeError. Sealing and commit follow only when the
 * change itself succeeded, so record and history stand or fall together.
 */
#include "records/store/TransactionWriter.h"

#include "records/store/Transaction.h"

namespace records {

Written TransactionWriter::send(const Change& change, const QString& action) {
    m_statements.history(); // prepared before the transaction, which then holds the lock no longer than it must
    Transaction transaction(m_db, action);
    if (const auto& error = transaction.beginError())
        return *error;
    // Zero stands in only until add() puts the inserted key here. edit() and remove() dereference
    // change.id, so their changes must carry one.
    qint64 id = change.id.value_or(0);
    MaybeError error;
    switch (change.kind) {
    case History::Change::Neu:
        error = add(change, action, &id);
        break;
    case History::Change::Geloescht:
        error = remove(change, action);
        break;
    default:
        error = edit(change, action);
        break;
    }
    // Sealing belongs inside the transaction: a seal that fails takes the change down with it.
    if (!error)
        error = sealHistory();
    if (error)
        return *error; // nothing is kept: the transaction rolls back
    if (losesAnswer(WritePoint::BeforeCommit))
        return MaybeStored{scriptedLoss(action), id};
    MaybeError committed = transaction.commit();
    // Asked only after a commit that succeeded, so here the change is kept although the caller
    // gets the same MaybeStored as for a loss before it.
    if (!committed && losesAnswer(WritePoint::AfterCommit))
        committed = scriptedLoss(action);
    if (!committed)
        return Stored{id, std::nullopt};
    if (committed->kind == StoreError::Kind::StoredNotShown)
        return Stored{id, std::nullopt, committed};
    // A commit whose answer was lost may have gone through; any other refusal of it kept nothing.
    if (committed->kind == StoreError::Kind::ConnectionLost)
        return MaybeStored{*committed, id};
    return *committed;
}

MaybeError TransactionWriter::edit(const Change& change, const QString& action) {
    // The statement fits the set of columns written. Columns 2 and 5 bind :v2 and :v5 for the new
    // values, :o2 and :o5 for the values read before, so the three lists must run parallel.
    QSqlQuery& query = m_statements.update(change.columnSet());
    for (int i = 0; i < change.columns.size(); ++i) {
        query.bindValue(QStringLiteral(":v%1").arg(change.columns[i]), change.values[i]);
        query.bindValue(QStringLiteral(":o%1").arg(change.columns[i]), change.read[i]);
    }
    query.bindValue(QStringLiteral(":id"), *change.id);
    if (auto error = logHistory(History::Change::Geaendert, *change.id, change.columns, change.values))
        return error;
    if (auto error = run(query, action))
        return error;
    // Nothing matched: the record is gone, or a written column no longer holds what was read.
    if (query.numRowsAffected() != 1)
        return exists(*change.id) ? conflict(action) : gone(action);
    return std::nullopt;
}

MaybeError TransactionWriter::add(const Change& change, const QString& action, qint64* id) {
    QSqlQuery& query = m_statements.insert(change.columnSet());
    for (int i = 0; i < change.columns.size(); ++i)
        query.bindValue(QStringLiteral(":v%1").arg(change.columns[i]), change.values[i]);
    if (change.id)
        query.bindValue(QStringLiteral(":id"), *change.id);
    if (auto error = run(query, action))
        return error;
    const auto key = m_db.dialect().insertedKey(query);
    if (!key)
        return m_db.engineError(query.lastError(), action);
    *id = *key;
    // Unlike the other two paths, the entry comes after the statement, because the id may not
    // exist before the insert.
    return logHistory(History::Change::Neu, *id);
}

MaybeError TransactionWriter::remove(const Change& change, const QString& action) {
    QSqlQuery& query = m_statements.remove();
    query.bindValue(QStringLiteral(":id"), *change.id);
    if (auto error = logHistory(History::Change::Geloescht, *change.id))
        return error;
    if (auto error = run(query, action))
        return error;
    // No old values are compared here, so a row count other than one means gone, never a conflict.
    // The error also discards the entry logged above.
    return query.numRowsAffected() == 1 ? std::nullopt : MaybeError(gone(action));
}

MaybeError TransactionWriter::run(QSqlQuery& query, const QString& action) {
    if (query.exec())
        return std::nullopt;
    return m_db.engineError(query.lastError(), action);
}

MaybeError TransactionWriter::logHistory(History::Change change, qint64 id, const QList<int>& columns,
                                         const QVariantList& values) {
    History::Logger* history = m_statements.history();
    // Without a history logger there is nothing to write, and that counts as success.
    return history ? history->log(change, id, columns, values) : std::nullopt;
}

MaybeError TransactionWriter::sealHistory() {
    History::Logger* history = m_statements.history();
    return history ? history->seal() : std::nullopt;
}

bool TransactionWriter::exists(qint64 id) {
    QSqlQuery& query = m_statements.exists();
    query.bindValue(QStringLiteral(":id"), id);
    const bool found = query.exec() && query.next();
    // Ends the result set so the shared statement keeps no cursor open until its next use.
    query.finish();
    return found;
}

} // namespace records
