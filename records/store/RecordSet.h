#pragma once

#include "records/base/Schema.h"
#include "records/store/ChangeStatements.h"
#include "records/store/ChangeWriter.h"
#include "records/store/Database.h"
#include "records/store/History.h"
#include "records/store/StatementWriter.h"
#include "records/store/StoreError.h"
#include "records/store/TransactionWriter.h"

#include <QList>
#include <QSqlQuery>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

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

    [[nodiscard]] MaybeError open(Database& db); // and move to the first record
    // Opens without reading a record, for a record set nothing shows yet: none is current (BOF()) until
    // the first move.
    [[nodiscard]] MaybeError openUnread(Database& db);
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
    [[nodiscard]] MaybeError moveFirst();
    [[nodiscard]] MaybeError moveLast();
    [[nodiscard]] MaybeError moveNext();
    [[nodiscard]] MaybeError movePrevious();

    // Starts an empty new record; update() stores it, requery() drops it.
    void addNew();
    bool isAdding() const { return m_adding; }
    [[nodiscard]] MaybeError update(const QList<FieldEdit>& edits);

    // Writes into the current record, all fields or none, and only while the written columns still hold
    // what was read: a change by someone else in between is refused.
    [[nodiscard]] MaybeError write(const QList<FieldEdit>& edits);

    // Reads the current record again; drops a new record that was not stored. When the current record
    // is gone, the next one (or else the last) becomes current.
    [[nodiscard]] MaybeError requery();

    [[nodiscard]] MaybeError deleteCurrent();

    // For tests only: the writers ask `script` before and after every commit; it can stop a server there,
    // or have the answer lost.
    void setAnswersForTests(AnswerScript script);

private:
    // A read, prepared when it first runs: a session that never moves back never prepares that move.
    struct Read {
        QString sql;
        bool asItStands = false; // sent as it stands every time, never prepared (Dialect::preparesOnlyWithValues)
        bool prepared = false;
        QSqlQuery query;
    };
    // Each writer holds the statements: made in place, never moved.
    struct Writers {
        Writers(Database& db, const TableSpec& table);
        ChangeStatements statements;
        TransactionWriter parts;
        StatementWriter whole;
        ChangeWriter* chosen; // the one that sends this engine's changes
    };
    struct Statements {
        Read first, last, next, previous, atOrAfter;
        std::unique_ptr<Writers> writers;
    };
    // What a record read after a lost answer tells of the change.
    enum class Verdict { Kept, Untouched, Unknown };

    [[nodiscard]] MaybeError retrying(const std::function<MaybeError()>& step);
    [[nodiscard]] MaybeError moveFirstOnce();
    [[nodiscard]] MaybeError moveLastOnce();
    [[nodiscard]] MaybeError moveNextOnce();
    [[nodiscard]] MaybeError movePreviousOnce();
    [[nodiscard]] MaybeError requeryOnce();
    [[nodiscard]] MaybeError ensureConnected();
    void prepareStatements();
    [[nodiscard]] MaybeError fetch(Read& read, std::optional<qint64> key, bool clearWhenNone);
    void setCurrent(const QSqlQuery& query);
    [[nodiscard]] MaybeError unreadableDate(QSqlQuery& query) const;
    void clearCurrent();
    [[nodiscard]] std::variant<QVariantList, StoreError> convert(const QList<FieldEdit>& edits) const;
    QVariant comparable(int column) const;
    [[nodiscard]] StoreError failed(const QSqlError& error, const QString& action);
    [[nodiscard]] StoreError noted(StoreError error); // marks a lost connection for the next step
    [[nodiscard]] std::variant<Change, StoreError> prepareChange(History::Change kind, const QList<FieldEdit>& edits,
                                                                 const QString& action);
    Writers& writers();
    [[nodiscard]] MaybeError store(Change change, const QString& action);
    [[nodiscard]] MaybeError newKey(Change& change, const QString& action);
    [[nodiscard]] MaybeError settle(const Change& change, const MaybeStored& lost, const QDateTime& since,
                                    const QString& action);
    [[nodiscard]] std::variant<Verdict, StoreError> judge(const Change& change, qint64 id, const QDateTime& since,
                                                          std::optional<QVariantList>* row);
    [[nodiscard]] std::variant<bool, StoreError> logged(History::Change kind, qint64 id, const QDateTime& since);
    bool holds(const QVariantList& row, const QList<int>& columns, const QVariantList& values) const;
    [[nodiscard]] MaybeError stored(const Change& change, const Stored& result);
    [[nodiscard]] MaybeError follow(const Change& change, const Stored& result);
    [[nodiscard]] StoreError maybeStored(const QString& action) const;

    const TableSpec& m_table;
    Database* m_db = nullptr;
    std::optional<Statements> m_statements;
    bool m_connectionLost = false;
    AnswerScript m_script;
    std::optional<qint64> m_id;
    QVariantList m_values;
    bool m_adding = false;
    std::optional<qint64> m_idBeforeAdding;
};

} // namespace records
