// The text floor for start-up and the step: the window's widget set with the window's geometry, fonts, style,
// texts and Qt's German translation, filled with generated texts instead of a log. No SQL is linked or loaded;
// whatever the program needs beyond this is its own work.
//   kfz-bench-text-floor                 quits after its first frame, printing when it was flushed
//   kfz-bench-text-floor --steps COUNT   then prints the CPU time of showing another record's texts
#include "Clock.h"
#include "ui/Application.h"
#include "ui/CommandButton.h"
#include "ui/DataCombo.h"
#include "ui/NavigationBar.h"
#include "ui/Twips.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTranslator>

#include <array>
#include <vector>

using ui::twipsRect;

namespace {

// The texts of the n-th generated record: names and registrations repeat as in a log, dates and distances
// change with every record.
std::array<QString, 5> texts(int n) {
    static const std::array<const char*, 4> names{"Anna Müller", "Jürgen Schäfer", "Petra Weber", "Klaus Köhler"};
    const QDateTime begin = QDateTime(QDate(2024, 1, 1), QTime(6, 0), Qt::UTC).addSecs(qint64(n) * 1500);
    const QString format = QStringLiteral("dd.MM.yyyy HH:mm");
    return {QString::fromUtf8(names[n % names.size()]), begin.toString(format),
            begin.addSecs(3000 + 60 * (n % 97)).toString(format), QStringLiteral("%1,%2").arg(3 + n % 480).arg(n % 10),
            QStringLiteral("B-KF %1").arg(1000 + 37 * (n % 25))};
}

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
            m_fields[i] = place<QLineEdit>(this, twipsRect(3000, top, 3015, 375), ui::windowFont(12));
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

    // The steps' texts are made beforehand, so the steps time the toolkit alone: plain line edits given
    // their texts, without the window's tooltip for long texts or its cursor put back to the start.
    void setSteps(int count) {
        m_steps = count;
        for (int n = 0; n <= 5 * count; ++n)
            m_texts.push_back(texts(n));
    }
    void showRecord(int record) {
        const auto shown = record < int(m_texts.size()) ? m_texts[record] : texts(record);
        for (int i = 0; i < 5; ++i)
            m_fields[i]->setText(shown[i]);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            QMetaObject::invokeMethod(this, [this] { firstFrame(); }, Qt::QueuedConnection);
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
            bench::reportSteps([this] { showRecord(0); }, [&] { showRecord(++shown); }, m_steps);
        }
        QCoreApplication::exit(0);
    }

    std::array<QLineEdit*, 5> m_fields{};
    bool m_painted = false;
    int m_steps = 0;
    std::vector<std::array<QString, 5>> m_texts;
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
