/*
 * Spools the reasons of a check into two scratch files and looks them up by record id afterwards.
 * collect() adds the findings in the order the check delivers them, and hands the object out only
 * once close() has flushed both files and opened the readers. A look-up then goes from reason()
 * through find() to block(), which takes a part of the index from a small cache or the entries
 * file, and last to the texts file. Failures while writing or reading end up in m_error through
 * fail().
 */
#include "cli/ReportReasons.h"

#include "records/base/SystemError.h"
#include "records/checks/Plausibility.h"

#include <QDir>

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

// A full block is 256 entries of 24 bytes, so block n starts at byte n * 6144 of the entries file.
constexpr qint64 blockEntries = 256;

constexpr qint64 entrySize = 3 * sizeof(qint64);

} // namespace

ReportReasons::ReportReasons() = default;

std::variant<ReportReasons, QString> ReportReasons::collect(records::Database& db, const records::UsageFilter& filter) {
    auto checked = records::Plausibility::check(db, filter);
    if (const auto* error = std::get_if<records::StoreError>(&checked))
        return error->message;
    auto checker = std::get<records::Plausibility::Checker>(std::move(checked));
    ReportReasons reasons;
    for (auto* file : {&reasons.m_entries, &reasons.m_texts}) {
        auto made = records::Plausibility::scratchFile(QStringLiteral("kfz-bericht"));
        if (const auto* error = std::get_if<records::StoreError>(&made))
            return QStringLiteral("Eine Zwischendatei kann nicht angelegt werden: %1").arg(error->message);
        *file = std::get<std::unique_ptr<QTemporaryFile>>(std::move(made));
    }
    bool written = true;
    // The callback cannot stop the run, so after the first failed write the && skips the later
    // findings; an entry behind a half-written one would lie at the wrong place.
    const auto failed = checker.forEachFinding([&](qint64 id, const records::Plausibility::Finding& finding) {
        written = written && reasons.add(id, records::Plausibility::reasons(finding).join(QStringLiteral("; ")));
    });
    if (failed)
        return failed->message;
    if (!written || !reasons.close())
        return reasons.m_error;
    return reasons;
}

// Ids must come in ascending order, since both binary searches in find() rely on it. The entry
// takes the current end of the texts file as its offset, and the totals move on only after both
// writes succeeded.
bool ReportReasons::add(qint64 id, const QString& reason) {
    const QByteArray text = reason.toUtf8();
    if (m_count % blockEntries == 0)
        m_firstIds << id;
    // The file is this process's own: entries are written as they lie in memory.
    static_assert(sizeof(Entry) == entrySize);
    const Entry entry{id, m_textSize, text.size()};
    if (m_entries->write(reinterpret_cast<const char*>(&entry), entrySize) != entrySize) {
        fail(*m_entries);
        return false;
    }
    if (m_texts->write(text) != text.size()) {
        fail(*m_texts);
        return false;
    }
    m_textSize += text.size();
    ++m_count;
    return true;
}

// Look-ups read a few bytes here and there: through a buffer each would read many kilobytes.
bool ReportReasons::close() {
    for (auto [written, reader] :
         {std::pair(m_entries.get(), &m_entriesReader), std::pair(m_texts.get(), &m_textsReader)}) {
        if (!written->flush()) {
            fail(*written);
            return false;
        }
        // Read through the descriptor it was made with: asking a temporary file for its name would give
        // the file a name in TMPDIR, left there if the process is killed.
        *reader = std::make_unique<QFile>();
        if (!(*reader)->open(written->handle(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                             QFileDevice::DontCloseHandle)) {
            fail(**reader);
            return false;
        }
    }
    return true;
}

void ReportReasons::fail(const QFileDevice& file) {
    if (m_error.isEmpty())
        m_error = QStringLiteral("Eine Zwischendatei des Berichts ist nicht lesbar oder schreibbar: %1")
                      .arg(records::SystemError::fileReason(file));
}

// The returned pointer holds only until a later call reuses its slot: the 16 slots are overwritten
// in turn, however often one was used.
const ReportReasons::Block* ReportReasons::block(qint64 number) {
    for (const Block& cached : m_cache) {
        if (cached.number == number)
            return &cached;
    }
    Block& block = m_cache[m_nextCached];
    m_nextCached = (m_nextCached + 1) % m_cache.size();
    // Marked as unused before reading, so a failed read cannot leave a slot that passes for a
    // loaded block.
    block.number = -1;
    block.entries.clear();
    // The last block may be short: with 600 entries, block 2 holds min(256, 600 - 512) = 88.
    const qint64 count = std::min(blockEntries, m_count - number * blockEntries);
    if (!m_entriesReader->seek(number * blockEntries * entrySize)) {
        fail(*m_entriesReader);
        return nullptr;
    }
    const QByteArray bytes = m_entriesReader->read(count * entrySize);
    if (bytes.size() != count * entrySize) {
        fail(*m_entriesReader);
        return nullptr;
    }
    block.entries.resize(count);
    std::memcpy(block.entries.data(), bytes.constData(), bytes.size());
    block.number = number;
    return &block;
}

// Not listed and not readable both give nothing; only error() tells them apart.
std::optional<ReportReasons::Entry> ReportReasons::find(qint64 id) {
    // Finds the last block whose first id is not above the wanted one: with first ids 10 and 900,
    // id 500 gives 1 - 1 = 0. Id 5, or an empty index, ends here without a read.
    const auto after = std::upper_bound(m_firstIds.cbegin(), m_firstIds.cend(), id);
    if (after == m_firstIds.cbegin())
        return std::nullopt;
    const Block* found = block(after - m_firstIds.cbegin() - 1);
    if (!found)
        return std::nullopt;
    const auto entry = std::lower_bound(found->entries.cbegin(), found->entries.cend(), id,
                                        [](const Entry& e, qint64 wanted) { return e.id < wanted; });
    if (entry == found->entries.cend() || entry->id != id)
        return std::nullopt;
    return *entry;
}

QString ReportReasons::reason(qint64 id) {
    const auto entry = find(id);
    if (!entry)
        return {};
    if (!m_textsReader->seek(entry->offset)) {
        fail(*m_textsReader);
        return {};
    }
    const QByteArray text = m_textsReader->read(entry->length);
    if (text.size() != entry->length) {
        fail(*m_textsReader);
        return {};
    }
    return QString::fromUtf8(text);
}

} // namespace cli
