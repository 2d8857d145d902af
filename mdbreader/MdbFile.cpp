/*
 * Opens an Access file in two steps: the header check runs first, and only a file that passes it
 * is handed to libmdb, so an MdbFile that open() returns has both its facts and a live handle.
 */
#include "mdbreader/MdbFile.h"

#include <QFile>

namespace records {

static_assert(MDB_VER_JET3 == 0 && MDB_VER_JET4 == 1 && MDB_VER_ACCDB_2007 == 2 && MDB_VER_ACCDB_2019 == 6,
              "the header check (MdbCheck.cpp) numbers the versions as libmdb does");

std::variant<std::unique_ptr<MdbFile>, MdbError> MdbFile::open(const QString& path, const QString& shown) {
    auto checked = checkAccessFile(path, shown);
    if (auto* error = std::get_if<MdbError>(&checked))
        return *error;
    auto file = std::make_unique<MdbFile>();
    file->facts = std::get<MdbFileFacts>(checked);
    file->shownFile = shown;
    file->mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    // Returning here destroys the half-built MdbFile, whose destructor skips the null handle.
    if (!file->mdb)
        return MdbError{MdbError::Kind::Unreadable,
                        QStringLiteral("Die Datei %1 kann nicht geöffnet werden.").arg(mdbQuoted(shown))};
    return file;
}

MdbFile::~MdbFile() {
    if (mdb)
        mdb_close(mdb);
}

} // namespace records
