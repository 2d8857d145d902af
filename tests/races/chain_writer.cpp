// chain_writer LOCATION COUNT: COUNT times adds a use, edits it, and deletes every third one, as a desk
// does through the window's record store. Each refused change goes to stderr; exit 0 when all were stored.
#include "records/store/Database.h"
#include "records/store/RecordSet.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;
    records::Database db = records::Database::open(arguments[1]);
    if (!db.isOpen()) {
        QTextStream(stderr) << db.openError()->message << Qt::endl;
        return 1;
    }
    records::RecordSet set(records::usageTable());
    records::MaybeError error = set.open(db);
    const int count = arguments[2].toInt();
    const QString desk = QString::number(QCoreApplication::applicationPid());
    for (int i = 0; i < count && !error; ++i) {
        set.addNew();
        error = set.update({{0, QStringLiteral("Platz %1, Fahrt %2").arg(desk).arg(i)}, {3, QString::number(i)}});
        if (!error)
            error = set.write({{4, QStringLiteral("B-KF %1").arg(i)}});
        if (!error && i % 3 == 2)
            error = set.deleteCurrent();
    }
    if (error) {
        QTextStream(stderr) << error->message << Qt::endl;
        return 1;
    }
    return 0;
}
