#include "SavedVersions.h"

#include "records/store/Database.h"
#include "records/store/FieldFormat.h"
#include "records/store/RecordSet.h"

#include <QCoreApplication>

#include <cstdio>

// Saves into a log in a loop, as the window does, until it is killed:
//   crash_writer LOG edit    writes the first record, versions A and B in turn (write, then re-read)
//   crash_writer LOG add     stores new records, versions A and B in turn (AddNew, then Update)
//   crash_writer LOG delete  deletes the last record (Delete, then MoveLast)
// After each change the store reported as stored it prints one line on stdout, before the next begins.

namespace {

using records::MaybeError;

QStringList shown(const records::RecordSet& set) {
    QStringList texts;
    const auto& columns = set.table().columns;
    for (int i = 0; i < columns.size(); ++i)
        texts << records::FieldFormat::display(columns[i].type, set.values().at(i));
    return texts;
}

MaybeError edit(records::RecordSet& set) {
    if (auto error = set.write(faults::allFields(faults::otherVersion(shown(set)))))
        return error;
    return set.requery();
}

MaybeError add(records::RecordSet& set, qint64 count) {
    set.addNew();
    return set.update(faults::allFields(count % 2 ? faults::versionA() : faults::versionB()));
}

MaybeError remove(records::RecordSet& set) {
    if (auto error = set.deleteCurrent())
        return error;
    return set.moveLast();
}

void announce(qint64 count) {
    std::printf("%lld\n", static_cast<long long>(count));
    std::fflush(stdout);
}

int fail(const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 3;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(2);
    if (arguments.size() != 3 ||
        !QStringList{QStringLiteral("edit"), QStringLiteral("add"), QStringLiteral("delete")}.contains(mode))
        return fail(QStringLiteral("usage: crash_writer LOG edit|add|delete"));

    records::Database db = records::Database::open(arguments[1]);
    if (!db.isOpen())
        return fail(db.openError()->message);
    records::RecordSet set(records::usageTable());
    if (auto error = set.open(db))
        return fail(error->message);

    for (qint64 count = 1;; ++count) {
        if (mode != QLatin1String("add") && set.BOF())
            return fail(QStringLiteral("the log is empty"));
        const MaybeError error = mode == QLatin1String("edit")  ? edit(set)
                                 : mode == QLatin1String("add") ? add(set, count)
                                                                : remove(set);
        if (error)
            return fail(error->message);
        announce(count);
    }
}
