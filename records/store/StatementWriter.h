#pragma once

#include "records/store/ChangeWriter.h"
#include "records/store/TransactionWriter.h"

namespace records {

// Sends a change with its history entry as one statement, which the engine runs as a transaction of its
// own (Dialect::checkedEdit and the like): no BEGIN, no COMMIT, no read afterwards. A statement the engine
// refuses as a whole for another reason than a lock or a lost connection is sent again as a transaction of
// statements, which tells which part it was.
class StatementWriter : public ChangeWriter {
public:
    StatementWriter(Database& db, ChangeStatements& statements, const TableSpec& table, TransactionWriter& parts);

    [[nodiscard]] Written send(const Change& change, const QString& action) override;

private:
    QSqlQuery* statement(const Change& change);
    void bind(QSqlQuery& query, const Change& change) const;
    Written answer(QSqlQuery& query, const Change& change, const QString& action) const;
    QVariantList rowOf(const QSqlQuery& query) const;

    TransactionWriter& m_parts;
};

} // namespace records
