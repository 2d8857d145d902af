/*
 * Keeps one record of a table current and steps through the table by id with one short query per
 * step, so no result set stays open. Moves and changes run their step inside retrying(), which
 * reconnects after a lost connection and repeats the step unless it may already be stored. A
 * change is tried as one statement through sendAsOne(); if there is none, or the engine turns it
 * down, it runs as separate statements inside transact(). The flags m_connectionLost,
 * m_commitFailed and m_committed carry what happened in the inner calls out to retrying() and to
 * the next operation.
 */
#include "records/RecordSet.h"

#include "records/FieldFormat.h"
#include "records/History.h"
#include "records/LogQuery.h"
#include "records/Transaction.h"

#include <QSqlError>
#include <QStringList>

namespace records {

namespace {

const QString saving = QStringLiteral("Das Speichern des Datensatzes");
const QString adding = QStringLiteral("Das Anlegen des Datensatzes");
const QString deleting = QStringLiteral("Das Löschen des Datensatzes");
const QString reading = QStringLiteral("Das Lesen des Datensatzes");

StoreError goneError(const QString& action) {
    return {StoreError::Kind::Gone,
            QStringLiteral("%1 ist nicht möglich.\nDer Datensatz wurde inzwischen von einem anderen Benutzer "
                           "gelöscht.")
                .arg(action)};
}

StoreError conflictError() {
    return {StoreError::Kind::Conflict,
            QStringLiteral("%1 ist nicht möglich.\nDer Datensatz wurde inzwischen von einem anderen Benutzer "
                           "geändert. Bitte brechen Sie ab und bearbeiten Sie ihn erneut.")
                .arg(saving)};
}

// After a committed change, a record that cannot be read back is reported as stored, never as refused.
StoreError storedNotShownError(const StoreError& readError) {
    return {StoreError::Kind::StoredNotShown,
            QStringLiteral("Der Datensatz wurde gespeichert, kann aber gerade nicht angezeigt werden.\n%1")
                .arg(readError.message)};
}

StoreError noDatabaseError(const QString& action) {
    return {StoreError::Kind::Engine,
            QStringLiteral("%1 ist nicht möglich.\nEs ist keine Datenbank geöffnet.").arg(action)};
}

} // namespace

RecordSet::RecordSet(const TableSpec& table)
    : m_table(table) {
    clearCurrent();
}

MaybeError RecordSet::open(Database& db) {
    close();
    if (!db.isOpen())
        return db.openError() ? db.openError() : noDatabaseError(reading);
    m_db = &db;
    prepareStatements();
    return moveFirst();
}

// As open(), but with no record current; a later requery() then goes to the first.
MaybeError RecordSet::openUnread(Database& db) {
    close();
    if (!db.isOpen())
        return db.openError() ? db.openError() : noDatabaseError(reading);
    m_db = &db;
    prepareStatements();
    return std::nullopt;
}

void RecordSet::close() {
    m_statements.reset();
    m_db = nullptr;
    m_adding = false;
    m_justStored = false;
    clearCurrent();
}

// Only the statements' texts: each is prepared when it first runs.
void RecordSet::prepareStatements() {
    using From = LogQuery::From;
    // Each reads at most one record in id order. With the ids 3, 7 and 9 and 7 current, next finds
    // 9 and previous 3, while atOrAfter finds 7, or 9 once 7 is deleted.
    const auto statement = [this](From from, LogQuery::Direction direction) {
        LogQuery read(*m_db, m_table);
        read.orderBy(LogQuery::byId(), direction).from(from).limit(1);
        // The two statements from the start have no place to bind, so on an engine that prepares
        // only with values they are run as plain text each time.
        Read statement{read.sql(), from == From::Start && m_db->dialect().preparesOnlyWithValues(), false,
                       QSqlQuery(m_db->connection())};
        statement.query.setForwardOnly(true);
        return statement;
    };
    const auto up = LogQuery::Direction::Ascending;
    const auto down = LogQuery::Direction::Descending;
    m_statements = Statements{
        statement(From::Start, up),   statement(From::Start, down),   statement(From::After, up),
        statement(From::After, down), statement(From::AtOrAfter, up), nullptr,
    };
}

// A server that went away is tried again at the next operation, so the user need not restart.
MaybeError RecordSet::ensureConnected() {
    if (!m_db)
        return noDatabaseError(reading);
    if (!m_connectionLost)
        return std::nullopt;
    // The old queries belong to the lost connection. If the reconnect fails, m_statements stays
    // empty and m_connectionLost set, so the next operation comes back here before it touches a
    // statement.
    m_statements.reset();
    if (!m_db->reconnect())
        return failed(m_db->connection().lastError(), QStringLiteral("Der Zugriff auf die Datenbank"));
    m_connectionLost = false;
    prepareStatements();
    return std::nullopt;
}

StoreError RecordSet::failed(const QSqlError& error, const QString& action) {
    return noted(m_db->engineError(error, action));
}

StoreError RecordSet::noted(StoreError error) {
    if (error.kind == StoreError::Kind::ConnectionLost)
        m_connectionLost = true;
    return error;
}

void RecordSet::clearCurrent() {
    m_id.reset();
    m_values = QVariantList(m_table.columns.size());
}

// Expects the query to stand on a row with the id first and then the columns in the table's order,
// so column i is found at i + 1.
void RecordSet::setCurrent(const QSqlQuery& query) {
    m_id = query.value(0).toLongLong();
    for (int i = 0; i < m_table.columns.size(); ++i)
        m_values[i] = query.value(i + 1);
}

// `clearWhenNone` tells what an empty answer means: for first, last and atOrAfter there is no
// record to show, for next and previous the end is reached and the current record stays. An error
// leaves the current record as it was.
MaybeError RecordSet::fetch(Read& read, std::optional<qint64> key, bool clearWhenNone) {
    QSqlQuery& query = read.query;
    if (!read.asItStands && !read.prepared) {
        if (!query.prepare(read.sql))
            return failed(query.lastError(), reading);
        read.prepared = true;
    }
    if (key)
        LogQuery::bindPlace(query, {*key});
    if (!(read.asItStands ? query.exec(read.sql) : query.exec()))
        return failed(query.lastError(), reading);
    if (query.next())
        setCurrent(query);
    else if (clearWhenNone)
        clearCurrent();
    query.finish(); // a finished statement holds no read lock
    return std::nullopt;
}

MaybeError RecordSet::moveFirstOnce() {
    if (auto error = ensureConnected())
        return error;
    return fetch(m_statements->first, std::nullopt, true);
}

MaybeError RecordSet::moveLastOnce() {
    if (auto error = ensureConnected())
        return error;
    return fetch(m_statements->last, std::nullopt, true);
}

MaybeError RecordSet::moveNextOnce() {
    // Without a current record there is no id to step from. At the last record the step finds
    // nothing, stays there and reports no error.
    if (BOF())
        return moveFirst();
    if (auto error = ensureConnected())
        return error;
    return fetch(m_statements->next, m_id, false);
}

MaybeError RecordSet::movePreviousOnce() {
    if (BOF())
        return moveFirst();
    if (auto error = ensureConnected())
        return error;
    return fetch(m_statements->previous, m_id, false);
}

// A server that went away is connected to again and the step tried once more, as long as it cannot
// have been stored already: a commit whose answer was lost is reported, never repeated, and a step
// whose commit went through is never run again.
MaybeError RecordSet::retrying(const std::function<MaybeError()>& step) {
    // When the connection was already lost, the step has tried to reconnect by itself, and a
    // second attempt would follow at once.
    const bool wasConnected = !m_connectionLost;
    m_commitFailed = false;
    m_committed = false;
    m_justStored = false;
    MaybeError error = step();
    if (error && error->kind == StoreError::Kind::ConnectionLost && wasConnected && !m_commitFailed && !m_committed &&
        !ensureConnected())
        error = step();
    return error;
}

MaybeError RecordSet::moveFirst() {
    return retrying([this] { return moveFirstOnce(); });
}

MaybeError RecordSet::moveLast() {
    return retrying([this] { return moveLastOnce(); });
}

MaybeError RecordSet::moveNext() {
    return retrying([this] { return moveNextOnce(); });
}

MaybeError RecordSet::movePrevious() {
    return retrying([this] { return movePreviousOnce(); });
}

MaybeError RecordSet::requery() {
    return retrying([this] { return requeryOnce(); });
}

MaybeError RecordSet::write(const QList<FieldEdit>& edits) {
    return retrying([&, this] { return writeOnce(edits); });
}

MaybeError RecordSet::update(const QList<FieldEdit>& edits) {
    return retrying([&, this] { return updateOnce(edits); });
}

MaybeError RecordSet::deleteCurrent() {
    return retrying([this] { return deleteCurrentOnce(); });
}

void RecordSet::addNew() {
    // m_id is left alone, and only the first call remembers it, so requery() can give up the new
    // record and return to where it was.
    if (!m_adding)
        m_idBeforeAdding = m_id;
    m_adding = true;
    m_justStored = false;
    m_values = QVariantList(m_table.columns.size());
}

MaybeError RecordSet::requeryOnce() {
    if (m_adding) {
        m_adding = false;
        m_id = m_idBeforeAdding;
    }
    if (!m_id)
        return moveFirst();
    if (auto error = ensureConnected())
        return error;
    // Shows the current record afresh, or its successor if it was deleted, or the last one if none
    // follows: with 3, 7 and 9, after 9 is deleted, the id comes out empty and moveLast() finds 7.
    if (auto error = fetch(m_statements->atOrAfter, m_id, true))
        return error;
    return m_id ? std::nullopt : moveLast();
}

std::variant<QVariantList, StoreError> RecordSet::convert(const QList<FieldEdit>& edits) const {
    QVariantList values;
    QStringList problems;
    int firstBad = -1;
    // All edits are tried, so every problem is reported at once. With columns 2, 5 and 7 edited
    // and the last two bad, both messages are joined and 5 is named. The values line up with the
    // edits by index, as they are returned only when none was skipped.
    for (const FieldEdit& edit : edits) {
        auto stored = FieldFormat::toStored(m_table.columns.at(edit.column), edit.column, edit.text);
        if (const auto* error = std::get_if<StoreError>(&stored)) {
            problems << error->message;
            if (firstBad < 0)
                firstBad = edit.column;
            continue;
        }
        values << std::get<QVariant>(stored);
    }
    if (!problems.isEmpty())
        return StoreError{StoreError::Kind::Field, problems.join(QStringLiteral("\n\n")), firstBad};
    return values;
}

// The stored value as the engine compares it with the column.
QVariant RecordSet::comparable(int column) const {
    const QVariant& value = m_values.at(column);
    if (value.typeId() == QMetaType::QDateTime)
        return FieldFormat::storedDateTime(value.toDateTime());
    return value;
}

// Prepared at the first change, not at opening: a window that only browses never needs them.
ChangeStatements& RecordSet::changes() {
    // Lives inside m_statements, so a reconnect drops it along with the old connection. Callers
    // must have passed ensureConnected() first and must not keep the reference across another call
    // of it.
    if (!m_statements->changes)
        m_statements->changes = std::make_unique<ChangeStatements>(*m_db, m_table);
    return *m_statements->changes;
}

// Runs one change as a transaction: every statement of it is stored, or none.
MaybeError RecordSet::transact(const QString& action, const std::function<MaybeError()>& change) {
    changes().history(); // prepared before the transaction, which then holds the lock no longer than it must
    Transaction transaction(*m_db, action);
    if (const auto& error = transaction.beginError())
        return noted(*error);
    // Returning here leaves out the commit, so a change gives up its earlier statements just by
    // returning an error.
    if (auto error = change())
        return error;
    if (auto error = transaction.commit()) {
        m_commitFailed = true;
        return noted(*error);
    }
    // Set before the callback, which runs while m_values still holds the values from before the
    // change.
    m_committed = true;
    if (m_afterCommit)
        m_afterCommit();
    return std::nullopt;
}

// What every change needs first: an open database, fields that convert, a connection.
std::variant<QVariantList, StoreError> RecordSet::prepareChange(const QList<FieldEdit>& edits, const QString& action) {
    if (!m_db)
        return noDatabaseError(action);
    // Converted before connecting, so a mistyped field is reported even when the server is away.
    auto converted = convert(edits);
    if (std::holds_alternative<StoreError>(converted))
        return converted;
    if (auto error = ensureConnected())
        return *error;
    return converted;
}

// A change that is one statement is the engine's own transaction. A connection lost while it ran may
// have stored it, so the step is never sent again, unless the engine tells it was lost before.
RecordSet::Sent RecordSet::sendAsOne(QSqlQuery& query, const QString& action, bool locksFirst, StoreError* error) {
    // On Ran the query stands on its answer row, which the caller reads and then finishes. An exec
    // that gives no row is treated as an error.
    if (query.exec() && query.next())
        return Sent::Ran;
    const QSqlError failure = query.lastError();
    query.finish();
    *error = failed(failure, action);
    switch (error->kind) {
    case StoreError::Kind::ConnectionLost:
        m_commitFailed = !m_db->dialect().lostBeforeCommit(failure);
        return Sent::Refused;
    case StoreError::Kind::Locked:
        // The record's lock has always been taken for its history entry, and reported so.
        if (locksFirst)
            *error = m_db->engineError(failure, History::writingAction);
        return Sent::Refused;
    default:
        // A single statement that failed has stored nothing, so the caller can do the change again
        // in separate statements, and the one that fails then gives the error.
        return Sent::Split;
    }
}

void RecordSet::bindEntry(QSqlQuery& query, History::Change change) const {
    // The table is recognised by its address; a copy of its spec would get no entry bound.
    if (&m_table == &usageTable()) // the table with a history
        History::bindEntry(query, m_db->dialect(), change);
}

void RecordSet::stored() {
    m_committed = true;
    m_justStored = true;
    if (m_afterCommit)
        m_afterCommit();
}

MaybeError RecordSet::run(QSqlQuery& query, const QString& action) {
    if (query.exec())
        return std::nullopt;
    return failed(query.lastError(), action);
}

namespace {

// A set of columns as bits: edits of columns 0 and 3 give 1 + 8 = 9, in whatever order they come.
// With a 32-bit unsigned, column numbers must stay below 32.
unsigned columnsOf(const QList<FieldEdit>& edits) {
    unsigned columns = 0;
    for (const FieldEdit& edit : edits)
        columns |= 1u << edit.column;
    return columns;
}

} // namespace

MaybeError RecordSet::writeOnce(const QList<FieldEdit>& edits) {
    if (edits.isEmpty())
        return std::nullopt;
    if (m_db && !m_id)
        return goneError(saving);
    auto prepared = prepareChange(edits, saving);
    if (auto* error = std::get_if<StoreError>(&prepared))
        return *error;
    const QVariantList& values = std::get<QVariantList>(prepared);

    // Each column is bound twice, the new value as :v and the one read earlier as :o, so column 3
    // gives :v3 and :o3. The old values are how a change by another user is noticed, as no lock is
    // held while the record is being edited.
    if (QSqlQuery* one = changes().checkedEdit(columnsOf(edits))) {
        for (int i = 0; i < edits.size(); ++i) {
            one->bindValue(QStringLiteral(":v%1").arg(edits[i].column), values[i]);
            one->bindValue(QStringLiteral(":o%1").arg(edits[i].column), comparable(edits[i].column));
        }
        one->bindValue(QStringLiteral(":id"), *m_id);
        bindEntry(*one, History::Change::Geaendert);
        StoreError error;
        switch (sendAsOne(*one, saving, true, &error)) {
        case Sent::Refused:
            return error;
        case Sent::Ran: {
            // Nothing changed: the record is gone, or a written column no longer holds what was read.
            const bool changed = !one->value(0).isNull();
            // The answer row holds the id, the columns and then a count: with 12 columns the id is
            // at 0, the columns at 1 to 12 and the count at 13. A null id with a count above 0 is
            // a conflict; with 0 the record is gone.
            const bool found = one->value(int(m_table.columns.size()) + 1).toLongLong() > 0;
            if (changed)
                setCurrent(*one);
            one->finish();
            if (!changed)
                return found ? conflictError() : goneError(saving);
            stored();
            return std::nullopt;
        }
        case Sent::Split:
            break;
        }
    }

    QSqlQuery& query = changes().update(columnsOf(edits));
    for (int i = 0; i < edits.size(); ++i) {
        query.bindValue(QStringLiteral(":v%1").arg(edits[i].column), values[i]);
        query.bindValue(QStringLiteral(":o%1").arg(edits[i].column), comparable(edits[i].column));
    }
    query.bindValue(QStringLiteral(":id"), *m_id);

    // The history entry is written first. If the update then matches nothing, the error keeps the
    // entry from being committed too.
    const auto error = transact(saving, [&]() -> MaybeError {
        if (auto error = logHistory(History::Change::Geaendert, *m_id))
            return error;
        if (auto error = run(query, saving))
            return error;
        // Nothing matched: the record is gone, or a written column no longer holds what was read.
        if (query.numRowsAffected() != 1)
            return exists(*m_id) ? conflictError() : goneError(saving);
        return std::nullopt;
    });
    if (error)
        return error;
    // What is stored now, also when the record cannot be read again: shown, and compared at the next write.
    for (int i = 0; i < edits.size(); ++i)
        m_values[edits[i].column] = values[i];
    return std::nullopt;
}

MaybeError RecordSet::updateOnce(const QList<FieldEdit>& edits) {
    if (!m_adding)
        return write(edits);
    auto prepared = prepareChange(edits, adding);
    if (auto* error = std::get_if<StoreError>(&prepared))
        return *error;
    const QVariantList& values = std::get<QVariantList>(prepared);

    if (QSqlQuery* one = changes().loggedInsert(columnsOf(edits))) {
        for (int i = 0; i < edits.size(); ++i)
            one->bindValue(QStringLiteral(":v%1").arg(edits[i].column), values[i]);
        bindEntry(*one, History::Change::Neu);
        StoreError error;
        switch (sendAsOne(*one, adding, false, &error)) {
        case Sent::Refused:
            return error;
        case Sent::Ran:
            // Cleared only once the record is stored, so after a refusal the same edits can be
            // sent again as a new record.
            m_adding = false;
            setCurrent(*one);
            one->finish();
            stored();
            return std::nullopt;
        case Sent::Split:
            break;
        }
    }

    QSqlQuery& query = changes().insert(columnsOf(edits));
    for (int i = 0; i < edits.size(); ++i)
        query.bindValue(QStringLiteral(":v%1").arg(edits[i].column), values[i]);

    qint64 id = 0;
    const auto error = transact(adding, [&]() -> MaybeError {
        if (auto error = run(query, adding))
            return error;
        // The history entry needs the new id, so here the insert comes before it, unlike in the
        // other changes.
        const auto key = m_db->dialect().insertedKey(query);
        if (!key)
            return failed(query.lastError(), adding);
        id = *key;
        return logHistory(History::Change::Neu, id);
    });
    if (error)
        return error;
    // The record is committed by now. The id and the edits are put in place first, so that they
    // are still there if reading back fails; columns not edited are null until then.
    m_adding = false;
    m_id = id;
    m_values = QVariantList(m_table.columns.size());
    for (int i = 0; i < edits.size(); ++i)
        m_values[edits[i].column] = values[i];
    if (auto readError = fetch(m_statements->atOrAfter, m_id, true))
        return storedNotShownError(*readError);
    m_justStored = true; // read right after it was stored
    return std::nullopt;
}

// On success m_id keeps the deleted id, so that a following requery() lands on the next record, or
// on the last if none follows.
MaybeError RecordSet::deleteCurrentOnce() {
    if (!m_db)
        return noDatabaseError(deleting);
    if (!m_id)
        return goneError(deleting);
    if (auto error = ensureConnected())
        return error;
    if (QSqlQuery* one = changes().loggedDeletion()) {
        one->bindValue(QStringLiteral(":id"), *m_id);
        bindEntry(*one, History::Change::Geloescht);
        StoreError error;
        switch (sendAsOne(*one, deleting, true, &error)) {
        case Sent::Refused:
            return error;
        case Sent::Ran: {
            const bool deleted = one->value(0).toLongLong() == 1;
            one->finish();
            if (!deleted)
                return goneError(deleting);
            stored();
            return std::nullopt;
        }
        case Sent::Split:
            break;
        }
    }
    QSqlQuery& query = changes().remove();
    query.bindValue(QStringLiteral(":id"), *m_id);
    return transact(deleting, [&]() -> MaybeError {
        if (auto error = logHistory(History::Change::Geloescht, *m_id))
            return error;
        if (auto error = run(query, deleting))
            return error;
        // Zero rows also end without a commit, so no entry is left for a deletion that another
        // user had already done.
        return query.numRowsAffected() == 1 ? std::nullopt : MaybeError(goneError(deleting));
    });
}

MaybeError RecordSet::logHistory(History::Change change, qint64 id) {
    History::Logger* history = changes().history();
    if (!history)
        return std::nullopt;
    auto error = history->log(change, id);
    if (error && error->kind == StoreError::Kind::ConnectionLost)
        m_connectionLost = true;
    return error;
}

// Asked after an update that matched nothing, within the same transaction, to tell a deleted
// record from a changed one.
bool RecordSet::exists(qint64 id) {
    QSqlQuery& query = changes().exists();
    query.bindValue(QStringLiteral(":id"), id);
    const bool found = query.exec() && query.next();
    query.finish();
    return found;
}

} // namespace records
