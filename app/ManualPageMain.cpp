/*
 * Resolves the output target, then opens it, writes the page as UTF-8 and commits it. A step runs
 * only if the one before succeeded; the first failure goes to standard error with exit status 1.
 */
#include "app/ManualPage.h"
#include "records/files/FileWriter.h"

#include <QTextStream>

// Writes the manual page to the file given, or to standard output.
int main(int argc, char** argv) {
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("-");
    auto target = records::FileTarget::resolve(path, records::FileTarget::Accepts::StandardOutput);
    if (const auto* refusal = std::get_if<records::StoreError>(&target)) {
        QTextStream(stderr) << refusal->message << Qt::endl;
        return 1;
    }
    // Moves the target out of the variant, which must not be read after this.
    records::FileWriter file(std::get<records::FileTarget>(std::move(target)));
    const QDate release = QDate::fromString(QStringLiteral(KFZ_RELEASE_DATE), Qt::ISODate);
    auto error = file.open();
    if (!error)
        error = file.write(manualPage(manualPageDate(qgetenv("SOURCE_DATE_EPOCH"), release)).toUtf8());
    if (!error)
        error = file.commit();
    if (!error)
        return 0;
    QTextStream(stderr) << error->message << Qt::endl;
    return 1;
}
