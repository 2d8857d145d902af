// lock_holder LOCATION MILLISECONDS [all]: holds the write lock of a log for that long, as another program
// writing would, then lets it go without changing anything. Prints "held" once it has the lock. With
// "all", a PostgreSQL log's tables are locked against readers too, as ALTER TABLE or VACUUM FULL do.
#include "records/dialects/MariaDbLocation.h"
#include "records/store/Database.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <chrono>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 && arguments.size() != 4)
        return 2;
    const bool all = arguments.value(3) == QLatin1String("all");
    records::Database db = records::Database::open(arguments[1]);
    if (!db.isOpen()) {
        QTextStream(stderr) << db.openError()->message << Qt::endl;
        return 1;
    }
    // Each engine's way of keeping other writers out while readers go on, or with "all" readers too.
    const QString location = arguments[1];
    QStringList statements{QStringLiteral("BEGIN IMMEDIATE")};
    if (location.startsWith(QLatin1String("postgres")))
        statements = {QStringLiteral("BEGIN"),
                      QStringLiteral("LOCK TABLE kfz_Nutzung, Firmenfahrzeuge, kfz_Nutzung_Historie IN %1 MODE")
                          .arg(all ? QStringLiteral("ACCESS EXCLUSIVE") : QStringLiteral("EXCLUSIVE"))};
    else if (records::MariaDbLocation::isAddress(location))
        statements = {QStringLiteral("LOCK TABLES kfz_Nutzung READ, Firmenfahrzeuge READ, kfz_Nutzung_Historie READ")};
    for (const QString& statement : statements) {
        QSqlQuery query(db.connection());
        if (!query.exec(statement)) {
            QTextStream(stderr) << query.lastError().text() << Qt::endl;
            return 1;
        }
    }
    QTextStream(stdout) << "held" << Qt::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(arguments[2].toInt()));
    QSqlQuery(QStringLiteral("ROLLBACK"), db.connection());
    return 0;
}
