#pragma once

namespace ui {

// Shows the wait cursor for as long as it lives: a save may wait seconds for another program's lock,
// and the window must not look frozen meanwhile.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace ui
