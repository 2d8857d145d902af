#pragma once

#include "records/store/Database.h"
#include "records/store/UsageQuery.h"

#include <QList>
#include <QString>
#include <QTemporaryFile>

#include <array>
#include <memory>
#include <variant>

namespace cli {

// Why check lists a use, looked up by record id while the report is laid out in its own order. The
// reasons lie sorted by id in temporary files; memory holds every 256th id and a few blocks read last,
// so a log where every use is listed needs no more memory than a clean one.
class ReportReasons {
public:
    // Runs check over the uses the filter lets through. A German message when it cannot.
    static std::variant<ReportReasons, QString> collect(records::Database& db, const records::UsageFilter& filter);

    bool contains(qint64 id) { return find(id).has_value(); }
    // Empty when check does not list the use.
    QString reason(qint64 id);
    // A German message when a look-up could not read its file; empty otherwise.
    const QString& error() const { return m_error; }

private:
    struct Entry {
        qint64 id = 0;
        qint64 offset = 0; // of the reason's UTF-8 text
        qint64 length = 0;
    };
    struct Block {
        qint64 number = -1;
        QList<Entry> entries;
    };
    ReportReasons();
    [[nodiscard]] bool add(qint64 id, const QString& reason);
    [[nodiscard]] bool close();
    std::optional<Entry> find(qint64 id);
    const Block* block(qint64 number);
    void fail(const QFileDevice& file);

    std::unique_ptr<QTemporaryFile> m_entries, m_texts;
    std::unique_ptr<QFile> m_entriesReader, m_textsReader; // the same files, read without a buffer
    qint64 m_count = 0, m_textSize = 0;
    QList<qint64> m_firstIds; // of each block
    std::array<Block, 16> m_cache;
    std::size_t m_nextCached = 0;
    QString m_error;
};

} // namespace cli
