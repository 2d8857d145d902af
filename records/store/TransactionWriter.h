#pragma once

#include "records/store/ChangeWriter.h"

namespace records {

// Sends a change as a transaction of statements: the history entry and the change, then COMMIT. Only the
// commit's answer can be lost after the change was kept; by then a new record's id is known.
class TransactionWriter : public ChangeWriter {
public:
    using ChangeWriter::ChangeWriter;

    [[nodiscard]] Written send(const Change& change, const QString& action) override;

private:
    [[nodiscard]] MaybeError edit(const Change& change, const QString& action);
    [[nodiscard]] MaybeError add(const Change& change, const QString& action, qint64* id);
    [[nodiscard]] MaybeError remove(const Change& change, const QString& action);
    [[nodiscard]] MaybeError run(QSqlQuery& query, const QString& action);
    // An edit names the columns it writes and their values.
    [[nodiscard]] MaybeError logHistory(History::Change change, qint64 id, const QList<int>& columns = {},
                                        const QVariantList& values = {});
    // Seals the entry logHistory() wrote, once the change is made.
    [[nodiscard]] MaybeError sealHistory();
    bool exists(qint64 id);
};

} // namespace records
