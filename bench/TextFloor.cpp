// The text floor for start-up and the step: the window's widget set with the window's geometry, fonts, style,
// texts and Qt's German translation, filled with fixed texts instead of a log. No SQL is linked or loaded;
// whatever the program needs beyond this is its own work.
//   kfz-bench-text-floor                 quits after its first frame, printing when it was flushed
//   kfz-bench-text-floor --steps COUNT   then prints the CPU time of showing another record's texts
#include "Clock.h"
#include "ui/Application.h"
#include "ui/CommandButton.h"
#include "ui/DataCombo.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"
#include "ui/Twips.h"

#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <array>

using ui::twipsRect;

namespace {

using Record = std::array<QString, 5>;

const std::array<Record, 2> records{
    Record{QStringLiteral("Anna Müller"), QStringLiteral("05.03.2024 08:15"), QStringLiteral("05.03.2024 11:40"),
           QStringLiteral("123,5"), QStringLiteral("B-KF 1000")},
    Record{QStringLiteral("Jürgen Schäfer"), QStringLiteral("06.03.2024 07:05"), QStringLiteral("06.03.2024 16:20"),
           QStringLiteral("48"), QStringLiteral("M-KF 1037")}};

template <typename Control> Control* place(QWidget* window, const QRect& geometry, const QFont& font) {
    auto* control = new Control(window);
    control->setGeometry(geometry);
    control->setFont(font);
    return control;
}

class TextFloor : public QWidget {
public:
    TextFloor()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
        const std::array<const char*, 5> captions{"Mitarbeiter", "Nutzung vom", "Nutzung bis", "Kilometer",
                                                  "Kfz - Kennzeichen"};
        QList<QWidget*> tabOrder;
        for (int i = 0; i < 5; ++i) {
            const int top = 240 + 600 * i;
            auto* label = place<QLabel>(this, twipsRect(360, top, 2055, 375), ui::windowFont(12));
            m_fields[i] = place<ui::TextField>(this, twipsRect(3000, top, 3015, 375), ui::windowFont(12));
            label->setText(QLatin1String(captions[i]));
            label->setBuddy(m_fields[i]);
            m_fields[i]->setAccessibleName(label->text());
            m_fields[i]->setReadOnly(true);
            tabOrder << m_fields[i];
        }
        const std::array<std::pair<int, const char*>, 4> buttons{{{360, "Datensatz bearbeiten"},
                                                                  {1320, "Datensatz neu anlegen"},
                                                                  {2280, "Datensatz löschen"},
                                                                  {3960, "Ende"}}};
        for (const auto& [top, text] : buttons) {
            auto* button = place<ui::CommandButton>(this, twipsRect(6360, top, 1815, 735), ui::windowFont(12, true));
            button->setText(QString::fromUtf8(text));
            tabOrder << button;
        }
        auto* combo = new ui::DataCombo(this);
        ui::NavigationBar* usage = bar(3360);
        ui::NavigationBar* vehicles = bar(4560);
        resize(ui::fromTwips(8385), ui::fromTwips(4965));
        setMinimumSize(size());
        combo->setGeometry(twipsRect(3000, 4080, 3015, 315));
        combo->setListFont(ui::windowFont(12));
        combo->setAccessibleName(QStringLiteral("Kfz - Kennzeichen aus der Fahrzeugliste"));
        usage->enableKeys();
        tabOrder << combo;
        for (int i = 1; i < tabOrder.size(); ++i)
            setTabOrder(tabOrder[i - 1], tabOrder[i]);

        setWindowTitle(QStringLiteral("Verwaltung der Kfz-Nutzung"));
        usage->setCaption(QStringLiteral("Tabelle kfz_Nutzung"));
        vehicles->hide();
        combo->hide();
        for (int i = 0; i < 25; ++i)
            combo->addItem(QStringLiteral("B-KF %1").arg(1000 + 37 * i));
        combo->setEditText(QString());
        showRecord(0);
    }

    void setSteps(int count) { m_steps = count; }
    void showRecord(int record) {
        for (int i = 0; i < 5; ++i)
            m_fields[i]->fill(records[record][i]);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            QMetaObject::invokeMethod(
                this, [this] { firstFrame(); }, Qt::QueuedConnection);
        }
    }

private:
    ui::NavigationBar* bar(int top) {
        auto* control = new ui::NavigationBar(this);
        control->setGeometry(twipsRect(3000, top, 3015, 375));
        return control;
    }

    void firstFrame() {
        bench::reportFirstFrame();
        if (m_steps > 0) {
            int shown = 0;
            bench::reportSteps([this] { showRecord(0); }, [&] { showRecord(++shown % 2); }, m_steps);
        }
        QCoreApplication::exit(0);
    }

    std::array<ui::TextField*, 5> m_fields{};
    bool m_painted = false;
    int m_steps = 0;
};

void installGermanTexts(QApplication& app) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kfz-nutzung"));
    installGermanTexts(app);
    ui::setUpLook(app);
    TextFloor window;
    if (argc == 3 && QByteArray(argv[1]) == "--steps")
        window.setSteps(std::atoi(argv[2]));
    window.showMaximized();
    return app.exec();
}
