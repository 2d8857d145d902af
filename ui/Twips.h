#pragma once

#include <QRect>

namespace ui {

// Positions and sizes are given in twips: 1440 to the inch, 15 to the pixel at 96 dots per inch.
constexpr int fromTwips(int twips) {
    return twips / 15;
}

constexpr QRect twipsRect(int left, int top, int width, int height) {
    return QRect(fromTwips(left), fromTwips(top), fromTwips(width), fromTwips(height));
}

// The toolkit's colour word holds red in the low byte: 255 is red, 0xC0C0C0 light grey.
constexpr unsigned vbRed = 0x0000FF;
constexpr unsigned vbLightGrey = 0xC0C0C0;

} // namespace ui
