#pragma once

class QWidget;

namespace ui {

// Gives screen readers what Qt's own interfaces leave out: a top-level window is a frame, the navigation
// bar a tool bar whose buttons name their keys. Call it once, before the first window is made.
void installAccessibility();

// Leaves a control that is never shown out of its window's accessible children.
void leaveOutOfAccessibility(QWidget* control);

} // namespace ui
