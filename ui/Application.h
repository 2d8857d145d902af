#pragma once

#include <QFont>

class QApplication;

namespace ui {

// The look every desktop gets: the Fusion style.
void setUpLook(QApplication& app);

// "MS Sans Serif" where it exists, else a sans-serif font of the same size.
QFont windowFont(int pointSize, bool bold = false);

} // namespace ui
