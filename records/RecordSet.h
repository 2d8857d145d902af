#pragma once

#include "records/ChangeStatements.h"
#include "records/Database.h"
#include "records/History.h"
#include "records/Schema.h"
#include "records/StoreError.h"

#include <QList>
#include <QSqlQuery>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace records {

// The text of one field to be written into its column.
struct FieldEdit {
    int column;
    QString text;
};

// A cursor over one table, ordered by id. It never holds more than the current row: every move is one
// indexed look-up, so a log of a million rows moves as fast as one of ten.
class RecordSet {
public:
    explicit RecordSet(const TableSpec& table);

    MaybeError open(Database& db); // and move to the first record
    // Opens without reading a record, for a record set nothing shows yet: none is current (BOF()) until
    // the first move.
    MaybeError openUnread(Database& db);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const TableSpec& table() const { return m_table; }
    const QString& recordSource() const { return m_table.name; }

    // True when there is no current record: the table is empty, or nothing was read yet (openUnread()).
    bool BOF() const { return !m_id.has_value(); }
    std::optional<qint64> currentId() const { return m_id; }
    // The current record's stored values, one for each column; all NULL when there is none.
    const QVariantList& values() const { return m_values; }

    // Moving past either end leaves the first or the last record current.
    MaybeError moveFirst();
    MaybeError moveLast();
    MaybeError moveNext();
    MaybeError movePrevious();

    // Starts an empty new record; update() stores it, requery() drops it.
    void addNew();
    bool isAdding() const { return m_adding; }
    [[nodiscard]] MaybeError update(const QList<FieldEdit>& edits);

    // Writes into the current record, all fields or none, and only while the written columns still hold
    // what was read: a change by someone else in between is refused.
    [[nodiscard]] MaybeError write(const QList<FieldEdit>& edits);

    // Reads the current record again; drops a new record that was not stored. When the current record
    // is gone, the next one (or else the last) becomes current.
    MaybeError requery();

    [[nodiscard]] MaybeError deleteCurrent();

    // True, once, right after a change whose record the store read back with it (the engine answered the
    // change with the record as stored): reading it again would only repeat that answer.
    bool takeJustStored() { return std::exchange(m_justStored, false); }

    // For tests only: runs right after every commit that went through, e.g. to cut the connection there.
    void setAfterCommitForTests(std::function<void()> hook) { m_afterCommit = std::move(hook); }

private:
    // A read, prepared when it first runs: a session that never moves back never prepares that move.
    struct Read {
        QString sql;
        bool asItStands = false; // sent as it stands every time, never prepared (Dialect::preparesOnlyWithValues)
        bool prepared = false;
        QSqlQuery query;
    };
    struct Statements {
        Read first, last, next, previous, atOrAfter;
        std::unique_ptr<ChangeStatements> changes;
    };

    // How a change sent as one statement went (ChangeStatements::checkedEdit and the like).
    enum class Sent {
        Ran,     // the query holds the engine's answer
        Refused, // the error is the step's
        Split,   // refused as a whole: sent again as a transaction of statements, which tells which part
    };

    MaybeError retrying(const std::function<MaybeError()>& step);
    Sent sendAsOne(QSqlQuery& query, const QString& action, bool locksFirst, StoreError* error);
    void bindEntry(QSqlQuery& query, History::Change change) const;
    void stored();
    MaybeError moveFirstOnce();
    MaybeError moveLastOnce();
    MaybeError moveNextOnce();
    MaybeError movePreviousOnce();
    MaybeError requeryOnce();
    MaybeError writeOnce(const QList<FieldEdit>& edits);
    MaybeError updateOnce(const QList<FieldEdit>& edits);
    MaybeError deleteCurrentOnce();
    MaybeError ensureConnected();
    void prepareStatements();
    MaybeError fetch(Read& read, std::optional<qint64> key, bool clearWhenNone);
    void setCurrent(const QSqlQuery& query);
    void clearCurrent();
    std::variant<QVariantList, StoreError> convert(const QList<FieldEdit>& edits) const;
    QVariant comparable(int column) const;
    StoreError failed(const QSqlError& error, const QString& action);
    StoreError noted(StoreError error); // marks a lost connection for the next step
    std::variant<QVariantList, StoreError> prepareChange(const QList<FieldEdit>& edits, const QString& action);
    ChangeStatements& changes();
    [[nodiscard]] MaybeError transact(const QString& action, const std::function<MaybeError()>& change);
    MaybeError run(QSqlQuery& query, const QString& action);
    bool exists(qint64 id);
    [[nodiscard]] MaybeError logHistory(History::Change change, qint64 id);

    const TableSpec& m_table;
    Database* m_db = nullptr;
    std::optional<Statements> m_statements;
    bool m_connectionLost = false;
    bool m_commitFailed = false;
    bool m_committed = false; // the current step's change is stored: it must never run again
    bool m_justStored = false;
    std::function<void()> m_afterCommit;
    std::optional<qint64> m_id;
    QVariantList m_values;
    bool m_adding = false;
    std::optional<qint64> m_idBeforeAdding;
};

} // namespace records
