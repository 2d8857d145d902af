// The naive peer as a program: --database FILE [--exit-after-first-paint | --operations]. With
// --operations it goes last, first, next ×1000 and saves one edited field after its first paint, then quits.
#include "PeerWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

namespace {

int runOperations(bench::PeerWindow& window) {
    window.moveLast();
    window.moveFirst();
    for (int i = 0; i < 1000; ++i)
        window.moveNext();
    if (!window.saveField(3, QStringLiteral("123.5"))) {
        QTextStream(stderr) << window.lastError() << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("log"), QStringLiteral("FILE"));
    const QCommandLineOption exitAfterPaint(QStringLiteral("exit-after-first-paint"), QStringLiteral("quit"));
    const QCommandLineOption operations(QStringLiteral("operations"), QStringLiteral("operate, then quit"));
    parser.addOptions({database, exitAfterPaint, operations});
    parser.process(app);

    bench::PeerWindow window(parser.value(database));
    QObject::connect(
        &window, &bench::PeerWindow::firstPainted, &app,
        [&] { QCoreApplication::exit(parser.isSet(operations) ? runOperations(window) : 0); }, Qt::QueuedConnection);
    window.showMaximized();
    return app.exec();
}
