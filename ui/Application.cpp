#include "ui/Application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

namespace ui {

void setUpLook(QApplication& app) {
    Q_UNUSED(app);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The controls whose font the window does not set use the same family, so one font serves all.
    QApplication::setFont(windowFont(QApplication::font().pointSize()));
}

QFont windowFont(int pointSize, bool bold) {
    QFont font;
    // Fallbacks of about the same width, so captions fit the fixed control sizes.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace ui
