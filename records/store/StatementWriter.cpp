/*
 * Sends a change and its history entry as a single statement and turns the returned row into a
 * Written result. The statement is chosen by the kind of change, bound, run under the dialect's
 * watch and then read. Where there is no such statement, or the engine refuses it for a reason
 * other than a lock or a lost connection, the change goes to the TransactionWriter instead.
 */
#include "records/store/StatementWriter.h"

#include "records/store/Transaction.h"

namespace records {

StatementWriter::StatementWriter(Database& db, ChangeStatements& statements, const TableSpec& table,
                                 TransactionWriter& parts)
    : ChangeWriter(db, statements, table)
    , m_parts(parts) {}

QSqlQuery* StatementWriter::statement(const Change& change) {
    switch (change.kind) {
    case History::Change::Neu:
        return m_statements.loggedInsert(change.columnSet());
    case History::Change::Geloescht:
        return m_statements.loggedDeletion();
    default:
        return m_statements.checkedEdit(change.columnSet());
    }
}

void StatementWriter::bind(QSqlQuery& query, const Change& change) const {
    for (int i = 0; i < change.columns.size(); ++i) {
        // Placeholders carry the column's number: column 3 binds its new value to :v3 and, for an
        // edit, the value read earlier to :o3, which lets the statement notice that someone else
        // changed it.
        query.bindValue(QStringLiteral(":v%1").arg(change.columns[i]), change.values[i]);
        if (change.kind == History::Change::Geaendert)
            query.bindValue(QStringLiteral(":o%1").arg(change.columns[i]), change.read[i]);
    }
    if (change.id)
        query.bindValue(QStringLiteral(":id"), *change.id);
    if (keepsHistory())
        History::bindEntry(query, m_db.dialect(), change.kind);
}

// A change that is one statement is the engine's own transaction. A connection lost while it ran may have
// stored it, unless the engine tells it was lost before.
Written StatementWriter::send(const Change& change, const QString& action) {
    QSqlQuery* one = statement(change);
    if (!one)
        return m_parts.send(change, action);
    bind(*one, change);
    // The scripted loss returns before the statement is run, yet answers MaybeStored as a real
    // loss would.
    if (losesAnswer(WritePoint::BeforeCommit))
        return MaybeStored{scriptedLoss(action), change.id};
    QElapsedTimer sent;
    sent.start();
    auto watched = m_db.dialect().watch(m_db.connection(), m_db.answerWait());
    // A statement that runs but returns no row counts as unanswered too, since the outcome is read
    // from that row.
    const bool answered = one->exec() && one->next();
    watched.reset();
    if (!answered) {
        // The error is copied before finish(), and the statement is finished before the fallback
        // uses the same connection.
        const QSqlError failure = one->lastError();
        one->finish();
        StoreError error = m_db.engineError(failure, action);
        switch (error.kind) {
        case StoreError::Kind::ConnectionLost:
            // Only a loss known to precede the commit is a plain error; otherwise the caller must
            // learn that the change may be stored.
            if (m_db.dialect().lostBeforeCommit(failure))
                return error;
            return MaybeStored{error, change.id};
        case StoreError::Kind::Locked:
            // The record's lock has always been taken for its history entry, and reported so.
            if (change.kind != History::Change::Neu)
                return m_db.engineError(failure, History::writingAction);
            return error;
        default:
            return m_parts.send(change, action);
        }
    }
    Written written = answer(*one, change, action);
    one->finish();
    // The change is stored by now, so a missing standby confirmation becomes a notice on the
    // result and not a failure.
    if (auto* kept = std::get_if<Stored>(&written))
        kept->notice = Transaction::unconfirmed(m_db, sent, action);
    if (std::holds_alternative<Stored>(written) && losesAnswer(WritePoint::AfterCommit))
        return MaybeStored{scriptedLoss(action), std::get<Stored>(written).id};
    return written;
}

QVariantList StatementWriter::rowOf(const QSqlQuery& query) const {
    QVariantList row;
    // Column 0 holds the id or a count, so the record starts at 1. With three table columns the
    // record is in 1 to 3, and an edit's found count in 4.
    for (int i = 0; i < m_table.columns.size(); ++i)
        row << query.value(i + 1);
    return row;
}

Written StatementWriter::answer(QSqlQuery& query, const Change& change, const QString& action) const {
    switch (change.kind) {
    case History::Change::Neu:
        return Stored{query.value(0).toLongLong(), rowOf(query)};
    case History::Change::Geloescht:
        // The first value is the number of records deleted; anything but 1 means the record was no
        // longer there.
        if (query.value(0).toLongLong() != 1)
            return gone(action);
        return Stored{*change.id, std::nullopt};
    default: {
        // Nothing changed: the record is gone, or a written column no longer holds what was read.
        if (query.value(0).isNull()) {
            const bool found = query.value(int(m_table.columns.size()) + 1).toLongLong() > 0;
            return found ? conflict(action) : gone(action);
        }
        return Stored{*change.id, rowOf(query)};
    }
    }
}

} // namespace records
