// This program's window, set up as kfz-nutzung sets it up (the same library, the same steps before the window
// shows), for what the whole program cannot report about itself:
//   kfz-bench-our-window FILE                 last, first, next ×1000 and one saved edit after the first paint,
//                                             then quits; its peak memory is what the measurement reads
//   kfz-bench-our-window --first-frame FILE   prints when its first frame was flushed, then quits
//   kfz-bench-our-window --steps COUNT FILE   prints the CPU time of a click on "next" (see Clock.h)
#include "Clock.h"
#include "app/Program.h"
#include "app/frm_Kfz_Nutzung.h"
#include "records/store/Database.h"
#include "ui/CommandButton.h"
#include "ui/MessageBox.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"

#include <QApplication>
#include <QTextStream>
#include <QToolButton>

namespace {

int runOperations(frm_Kfz_Nutzung& window) {
    ui::NavigationBar* bar = window.data_Kfz_Nutzung.bar();
    bar->lastButton()->click();
    bar->firstButton()->click();
    for (int i = 0; i < 1000; ++i)
        bar->nextButton()->click();
    ui::setMessageAnswerer([](const ui::MessageRequest&) { return int(ui::vbOK); });
    window.cmd_Edit->click();
    window.txt_Kilometer->setText(QStringLiteral("123,5"));
    window.cmd_Edit->click();
    if (window.Edit_Modus || window.txt_Kilometer->text() != QStringLiteral("123,5")) {
        QTextStream(stderr) << "The edit was not saved." << Qt::endl;
        return 1;
    }
    return 0;
}

int measureSteps(frm_Kfz_Nutzung& window, int count) {
    ui::NavigationBar* bar = window.data_Kfz_Nutzung.bar();
    bench::reportSteps([bar] { bar->firstButton()->click(); }, [bar] { bar->nextButton()->click(); }, count);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kfz-nutzung"));
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool firstFrame = arguments.size() == 2 && arguments.first() == QLatin1String("--first-frame");
    const bool steps = arguments.size() == 3 && arguments.first() == QLatin1String("--steps");
    if (arguments.size() != 1 && !firstFrame && !steps) {
        QTextStream(stderr) << "usage: kfz-bench-our-window [--first-frame | --steps COUNT] FILE" << Qt::endl;
        return 2;
    }
    const int count = steps ? arguments.at(1).toInt() : 0;
    prepareWindow(app, arguments.last());
    records::Database db = records::Database::open(arguments.last());
    frm_Kfz_Nutzung window(db);
    QObject::connect(
        &window, &frm_Kfz_Nutzung::firstRecordPainted, &app,
        [&] {
            if (firstFrame)
                bench::reportFirstFrame();
            QCoreApplication::exit(firstFrame ? 0 : steps ? measureSteps(window, count) : runOperations(window));
        },
        Qt::QueuedConnection);
    window.showMaximized();
    return app.exec();
}
