#pragma once

#include "records/store/Chain.h"
#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace records {

class ReaderProcess;
class UsageInsert;

struct ImportSummary {
    qint64 recordsImported = 0;
    qint64 recordsPresent = 0; // when appending: equal in all five fields to a record already in the log
    qint64 vehiclesImported = 0;
    qint64 vehiclesSkipped = 0; // already in the list, or named twice in the file
    qint64 vehiclesRefused = 0; // rows without a registration
};

// Takes the usage records (kfz_Nutzung) and the vehicles (Firmenfahrzeuge) of an Access file into the
// log, in one transaction: all of them, or on any error none. The file is read in a child process
// (ReaderProcess), and nothing is committed unless it read every table whole. Records are appended in
// the file's order with new ids above every id the log and its history have used, each with its history
// entry "neu", sealed to the history's chain. When appending, records the log already has are skipped.
class Importer {
public:
    // Called while records are written: records done, and the number the file records (0: unknown).
    using Progress = std::function<void(qint64 done, qint64 total)>;

    explicit Importer(Database& db)
        : m_db(db) {}

    // A log that already has records is refused unless appending is asked for.
    void setAppend(bool append) { m_append = append; }
    void setProgress(Progress progress) { m_progress = std::move(progress); }

    [[nodiscard]] std::variant<ImportSummary, StoreError> run(const QString& path);

private:
    [[nodiscard]] MaybeError checkLogIsEmpty();
    [[nodiscard]] MaybeError readPresentRecords();
    QStringList indexStatements(bool drop) const;
    [[nodiscard]] MaybeError execEach(const QStringList& statements);
    [[nodiscard]] MaybeError importVehicles(ReaderProcess& reader, ImportSummary& summary);
    [[nodiscard]] MaybeError importRecords(ReaderProcess& reader, UsageInsert& insert, ImportSummary& summary);
    [[nodiscard]] MaybeError highestRecord(qint64* id);
    [[nodiscard]] MaybeError logImported(qint64 above, Chain::Head* head);

    Database& m_db;
    bool m_append = false;
    Progress m_progress;
    QSet<QByteArray> m_present; // digests of the five fields of the records in the log
};

} // namespace records
