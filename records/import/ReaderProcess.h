#pragma once

#include "mdbreader/MdbCheck.h"
#include "records/base/Schema.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

#include <sys/types.h>

namespace records {

// Reads tables of an Access file in a child process, the program kfz-nutzung-mdb-reader (the only one
// that loads libmdb), so that whatever libmdb does with a damaged file (crash, endless loop, runaway
// memory, floods of messages) ends as a refusal here. The child has a memory limit and a time limit
// that grow with the file; it sends the rows over a pipe, and only this process writes anything.
// libmdb's messages are caught and only quoted as a detail of the refusal.
class ReaderProcess {
public:
    struct Limits {
        qint64 memoryBytes = 0; // beyond what the child inherits from this process
        int seconds = 0;        // time spent waiting for the child, in all

        static Limits forFileSize(qint64 bytes);
    };

    // The tables are checked and then read in this order, each with its columns.
    ReaderProcess(const QString& path, const QList<const TableSpec*>& tables);
    ~ReaderProcess();
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // Checks the file here, starts the child and waits until it has opened every table.
    [[nodiscard]] std::optional<MdbError> start();
    // Waits for the child to begin the next table; `rowCount()` is then what its definition records.
    [[nodiscard]] std::optional<MdbError> nextTable();
    qint64 rowCount() const { return m_rowCount; }
    // As MdbReader::next: a row, false at the end of the table, or an error (kind Value: only that row).
    std::variant<bool, MdbError> next(QVariantList& values);
    // Waits for the child's word that every table was read whole, and for its end.
    [[nodiscard]] std::optional<MdbError> finish();

    // Limits other than those for the file's size; before start().
    void setLimits(const Limits& limits) {
        m_limits = limits;
        m_limitsSet = true;
    }
    const Limits& limits() const { return m_limits; }

    // The reader program started: the one set here, else $KFZ_MDB_READER if it is an absolute path,
    // else the installed one (lib/kfz-nutzung/ beside bin/) or the one in this program's folder.
    static QString program();
    static void setProgram(const QString& program);

private:
    struct Message {
        char type = 0;
        QByteArray payload;
    };

    std::optional<MdbError> startChild();
    std::variant<Message, MdbError> read();
    bool fill(qsizetype wanted);
    void drainMessages();
    MdbError failure();
    MdbError childError(const QByteArray& payload) const;
    void stop();

    QString m_path;
    QString m_shown;
    QList<const TableSpec*> m_tables;
    Limits m_limits;
    bool m_limitsSet = false;
    pid_t m_child = -1;
    int m_rows = -1;     // the pipe the rows come through
    int m_messages = -1; // the child's stderr and stdout
    QByteArray m_buffer;
    qsizetype m_at = 0;
    QByteArray m_said; // the start of what libmdb printed
    qint64 m_saidBytes = 0;
    qint64 m_waitedMs = 0;
    bool m_timedOut = false;
    bool m_flooded = false;
    qint64 m_rowCount = 0;
    qint64 m_rowsInTable = 0;
};

} // namespace records
