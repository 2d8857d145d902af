#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QTest>

#include "app/Program.h"
#include "ui/Application.h"

// Test mains with the program's own set-up: its name, German texts and the Fusion look.
#define KFZ_GUI_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char** argv) {                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        QCoreApplication::setApplicationName(QStringLiteral("kfz-nutzung-test"));                                      \
        installGermanTexts(app);                                                                                       \
        ui::setUpLook(app);                                                                                            \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

#define KFZ_CORE_TEST_MAIN(TestObject)                                                                                 \
    int main(int argc, char** argv) {                                                                                  \
        QCoreApplication app(argc, argv);                                                                              \
        QCoreApplication::setApplicationName(QStringLiteral("kfz-nutzung-test"));                                      \
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));                                               \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
