#include "records/files/FileWriter.h"

#include "records/base/SystemError.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace records {

FileWriter::FileWriter(FileTarget target)
    : m_target(std::move(target)) {}

// A QSaveFile that was not committed removes its partial file as it goes.
FileWriter::~FileWriter() = default;

MaybeError FileWriter::open() {
    m_error.reset();
    m_file.reset();
    switch (m_target.kind()) {
    case FileTarget::Kind::File: {
        // QSaveFile words a file it may not replace as a write error, as if the disk were full.
        const QByteArray resolved = QFile::encodeName(m_target.resolved());
        if (::access(resolved.constData(), F_OK) == 0 && ::access(resolved.constData(), W_OK) != 0)
            return failWith(errno);
        auto file = std::make_unique<QSaveFile>(m_target.resolved());
        if (!file->open(QIODevice::WriteOnly))
            return failWith(*file);
        m_file = std::move(file);
        return std::nullopt;
    }
    case FileTarget::Kind::Stream:
        return openStream();
    case FileTarget::Kind::StandardOutput: {
        auto file = std::make_unique<QFile>();
        if (!file->open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            return failWith(*file);
        m_file = std::move(file);
        return std::nullopt;
    }
    }
    return fail(SystemError::reason(EBADF));
}

// Opened as a shell opens it for ">", but without waiting for a pipe nobody reads, and only if it is still
// the device or pipe it was when the target was looked at.
MaybeError FileWriter::openStream() {
    const int descriptor =
        ::open(QFile::encodeName(m_target.resolved()).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENXIO)
            return fail(QStringLiteral("Kein Programm liest aus der Pipe."));
        return failWith(errno);
    }
    struct stat found;
    if (::fstat(descriptor, &found) != 0 || !(S_ISCHR(found.st_mode) || S_ISFIFO(found.st_mode))) {
        ::close(descriptor);
        return fail(QStringLiteral("Die Datei wurde während des Schreibens ausgetauscht."));
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    if (!file->open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return failWith(*file);
    }
    m_file = std::move(file);
    return std::nullopt;
}

QIODevice& FileWriter::device() {
    return *m_file;
}

MaybeError FileWriter::write(QByteArrayView bytes) {
    if (m_error)
        return m_error;
    if (!m_file)
        return fail(SystemError::reason(EBADF));
    if (m_file->write(bytes.data(), bytes.size()) != bytes.size())
        return failWith(*m_file);
    return std::nullopt;
}

MaybeError FileWriter::commit() {
    if (m_error)
        return m_error;
    if (!m_file)
        return fail(SystemError::reason(EBADF));
    // A write that failed inside the buffer, or inside a library writing to device(), shows only here.
    if (m_file->error() != QFileDevice::NoError || !m_file->flush() || m_file->error() != QFileDevice::NoError)
        return failWith(*m_file);
    struct stat written;
    if (::fstat(m_file->handle(), &written) != 0)
        return failWith(errno);
    // A device or a pipe has no disk to sync to.
    if (S_ISREG(written.st_mode) && ::fsync(m_file->handle()) != 0)
        return failWith(errno);
    if (auto* save = dynamic_cast<QSaveFile*>(m_file.get())) {
        if (!save->commit())
            return failWith(*save);
        m_file.reset();
        if (const int failed = syncFolder(QFileInfo(m_target.resolved()).absolutePath()))
            return failWith(failed);
        return std::nullopt;
    }
    m_file->close();
    m_file.reset();
    return std::nullopt;
}

// The device stays until the writer is opened again or goes: a library may still hold it.
void FileWriter::cancel() {
    if (auto* save = dynamic_cast<QSaveFile*>(m_file.get()))
        save->cancelWriting();
}

MaybeError FileWriter::fail(const QString& reason) {
    if (!m_error)
        m_error = StoreError{StoreError::Kind::File, m_target.failure(reason)};
    cancel();
    return m_error;
}

MaybeError FileWriter::failWith(int errorNumber) {
    return fail(SystemError::reason(errorNumber));
}

MaybeError FileWriter::failWith(const QFileDevice& file) {
    return fail(SystemError::fileReason(file));
}

} // namespace records
