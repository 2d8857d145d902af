#pragma once

#include "mdbreader/MdbCheck.h"

#include <QList>
#include <QString>

// libmdb includes glib inside its extern "C" block, which C++ cannot take; glib goes first.
#include <glib.h>
#include <mdbtools.h>

#include <memory>
#include <variant>

namespace records {

// A checked file opened with libmdb; MdbReader reads its catalog and notes the user tables, in the
// catalog's order.
struct MdbFile {
    static std::variant<std::unique_ptr<MdbFile>, MdbError> open(const QString& path, const QString& shownFile);
    ~MdbFile();

    MdbHandle* mdb = nullptr;
    MdbFileFacts facts;
    QString shownFile;
    QList<MdbCatalogEntry*> tables;
};

} // namespace records
