#pragma once

#include <QFont>
#include <QIcon>

class QApplication;

namespace ui {

// The look every desktop gets: the Fusion style; and what screen readers learn of the controls.
void setUpLook(QApplication& app);

// The program's icon, drawn from its SVG in the sizes window managers ask for.
QIcon programIcon();

// "MS Sans Serif" where it exists, else a sans-serif font of the same size.
QFont windowFont(int pointSize, bool bold = false);

} // namespace ui
