#include "ui/Application.h"

#include "ui/Accessibility.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QTranslator>

namespace ui {

void setUpLook(QApplication& app) {
    Q_UNUSED(app);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The controls whose font the window does not set use the same family, so one font serves all.
    QApplication::setFont(windowFont(QApplication::font().pointSize()));
    installAccessibility();
}

QIcon programIcon() {
    QSvgRenderer drawing(QStringLiteral(":/kfz-nutzung.svg"));
    QIcon icon;
    if (!drawing.isValid())
        return icon;
    for (const int side : {16, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawing.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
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
