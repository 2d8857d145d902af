#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QTest>

#include "app/Program.h"
#include "ui/Application.h"

// Without TZ, glibc looks at /etc/localtime again on every local-time conversion (a stat() each time),
// which was most of the system time of the tests over many records. Naming the same file keeps the
// machine's zone; a TZ given by the caller is kept.
inline void keepTimeZoneLoaded() {
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

// Test mains with the program's own set-up: its name, German texts and the Fusion look.
#define KFZ_GUI_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char** argv) {                                                                                  \
        keepTimeZoneLoaded();                                                                                          \
        QApplication app(argc, argv);                                                                                  \
        QCoreApplication::setApplicationName(QStringLiteral("kfz-nutzung-test"));                                      \
        installGermanTexts(app);                                                                                       \
        ui::setUpLook(app);                                                                                            \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

#define KFZ_CORE_TEST_MAIN(TestObject)                                                                                 \
    int main(int argc, char** argv) {                                                                                  \
        keepTimeZoneLoaded();                                                                                          \
        QCoreApplication app(argc, argv);                                                                              \
        QCoreApplication::setApplicationName(QStringLiteral("kfz-nutzung-test"));                                      \
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));                                               \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
