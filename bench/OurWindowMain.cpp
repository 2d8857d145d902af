// This program's window, set up as kfz-nutzung sets it up, driven through last, first, next ×1000 and one
// saved edit after its first paint; then it quits. Its peak memory is what the measurement reads.
#include "app/Program.h"
#include "app/frm_Kfz_Nutzung.h"
#include "records/Database.h"
#include "ui/Application.h"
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kfz-nutzung"));
    installGermanTexts(app);
    ui::setUpLook(app);
    if (argc != 2) {
        QTextStream(stderr) << "usage: kfz-bench-our-window FILE" << Qt::endl;
        return 2;
    }
    records::Database db = records::Database::open(QString::fromLocal8Bit(argv[1]));
    frm_Kfz_Nutzung window(db);
    QObject::connect(
        &window, &frm_Kfz_Nutzung::firstRecordPainted, &app, [&] { QCoreApplication::exit(runOperations(window)); },
        Qt::QueuedConnection);
    window.showMaximized();
    return app.exec();
}
