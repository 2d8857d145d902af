#include "app/ManualPage.h"

#include <QFile>
#include <QTextStream>

// Writes the manual page to the file given, or to standard output.
int main(int argc, char** argv) {
    QFile file;
    const bool toFile = argc > 1;
    if (toFile) {
        file.setFileName(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
    } else if (!file.open(stdout, QIODevice::WriteOnly)) {
        return 1;
    }
    const QDate release = QDate::fromString(QStringLiteral(KFZ_RELEASE_DATE), Qt::ISODate);
    file.write(manualPage(manualPageDate(qgetenv("SOURCE_DATE_EPOCH"), release)).toUtf8());
    return file.flush() ? 0 : 1;
}
