#pragma once

#include "records/base/Schema.h"
#include "records/store/ChangeStatements.h"
#include "records/store/Database.h"
#include "records/store/History.h"
#include "records/store/StoreError.h"

#include <QList>
#include <QVariant>

#include <functional>
#include <optional>
#include <variant>

namespace records {

// One change of one record as a writer sends it: an edit, a new record or a deletion.
struct Change {
    History::Change kind = History::Change::Geaendert; // Neu, Geaendert or Geloescht
    // The record; for a new one the key taken before it is sent, where the engine hands keys out ahead
    // (Dialect::keyAhead), else none.
    std::optional<qint64> id;
    QList<int> columns;  // the written columns
    QVariantList values; // what is written into them
    QVariantList read;   // what they held when read, as the engine compares them (an edit's check)

    unsigned columnSet() const; // bit n for column n
};

// The change is kept. `row` is the record as stored, where the engine answered the change with it.
struct Stored {
    qint64 id = 0;
    std::optional<QVariantList> row;
    MaybeError notice = std::nullopt; // what the user must know of a change kept all the same
};

// The answer was lost after the change may have been kept: only reading the record can tell. `id` is the
// record's, known also for a new record whose insert was answered before its commit.
struct MaybeStored {
    StoreError lost;
    std::optional<qint64> id;
};

using Written = std::variant<Stored, MaybeStored, StoreError>;

// Where a writer asks a test's script: before the change is committed (for a change that is one
// statement: before it is sent), and after its commit went through.
enum class WritePoint { BeforeCommit, AfterCommit };
// What the writer then does: carry on, or act as if the connection was lost there, before its answer.
enum class ScriptedAnswer { Carry, LoseAnswer };
using AnswerScript = std::function<ScriptedAnswer(WritePoint)>;

// Sends changes of one table. Stored, refused, or maybe stored: a writer never sends a change twice by
// itself, and never reports a change whose commit went through as refused.
class ChangeWriter {
public:
    ChangeWriter(Database& db, ChangeStatements& statements, const TableSpec& table);
    virtual ~ChangeWriter() = default;

    [[nodiscard]] virtual Written send(const Change& change, const QString& action) = 0;

    void setScript(AnswerScript script) { m_script = std::move(script); }

    // The refusals every writer words alike.
    [[nodiscard]] static StoreError gone(const QString& action);
    [[nodiscard]] static StoreError conflict(const QString& action);

protected:
    // True when the script makes the answer at `point` lost.
    bool losesAnswer(WritePoint point) const;
    // The error of a connection lost at a point the script chose.
    StoreError scriptedLoss(const QString& action) const;
    bool keepsHistory() const { return &m_table == &usageTable(); }

    Database& m_db;
    ChangeStatements& m_statements;
    const TableSpec& m_table;

private:
    AnswerScript m_script;
};

} // namespace records
