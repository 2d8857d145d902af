#pragma once

#include <QPushButton>

#include <optional>

namespace ui {

// A push button whose background colour can be set. A set colour is drawn as a flat fill of exactly that
// colour, as the old graphical buttons were; the caption wraps onto a second line when it must. Enter
// presses it while it has the focus, as Space does.
class CommandButton : public QPushButton {
    Q_OBJECT
public:
    explicit CommandButton(QWidget* parent = nullptr);

    // The colour word (red in the low byte); std::nullopt while the button has the default colour.
    std::optional<unsigned> backColor() const { return m_backColor; }
    void setBackColor(unsigned colorWord);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<unsigned> m_backColor;
};

} // namespace ui
