// The yardstick for start-up: an empty maximised Qt window that quits right after its first frame, printing
// when that frame was flushed.
#include "Clock.h"

#include <QApplication>
#include <QWidget>

namespace {

class EmptyWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    bench::reportFirstFrame();
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        }
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    EmptyWindow window;
    window.showMaximized();
    return app.exec();
}
