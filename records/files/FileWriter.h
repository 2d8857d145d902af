#pragma once

#include "records/files/FileTarget.h"
#include "records/store/StoreError.h"

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>

#include <memory>

namespace records {

// Writes a file whole or not at all. A file goes beside its target and takes its place only once every
// write, the flush and the sync to the disk went through; then its folder is synced too. On any failure,
// and when the writer goes without commit(), the partial file is removed and an older file there stays
// as it was. A device or a pipe is written in place, standard output as it is.
class FileWriter {
public:
    explicit FileWriter(FileTarget target);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Kind File when the file cannot be made. A writer may be opened again after cancel(), for a new
    // start.
    [[nodiscard]] MaybeError open();
    // Where a library writes to itself, once open() succeeded; commit() checks what it left.
    QIODevice& device();
    // After a failure, every further write and the commit() answer with the first error.
    [[nodiscard]] MaybeError write(QByteArrayView bytes);
    // Flushes, syncs, renames and syncs the folder; kind File, with the partial file removed, when any
    // step fails. The message: "Die Datei „…“ kann nicht geschrieben werden: Der Datenträger ist voll."
    [[nodiscard]] MaybeError commit();
    void cancel();

    const FileTarget& target() const { return m_target; }

private:
    [[nodiscard]] MaybeError fail(const QString& reason);
    [[nodiscard]] MaybeError failWith(int errorNumber);
    [[nodiscard]] MaybeError failWith(const QFileDevice& file);
    [[nodiscard]] MaybeError openStream();

    FileTarget m_target;
    std::unique_ptr<QFileDevice> m_file;
    MaybeError m_error;
};

} // namespace records
