#pragma once

#include <QHash>
#include <QLineEdit>

namespace ui {

// A single-line text field bound to a column. Its changed flag tells the data source to write the text
// back; filling the field from a record clears it, any later change of the text sets it.
class TextField : public QLineEdit {
    Q_OBJECT
public:
    explicit TextField(QWidget* parent = nullptr);

    void fill(const QString& text);
    bool isChanged() const { return m_changed; }
    void clearChanged() { m_changed = false; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A text longer than the field can show is shown whole as the field's tooltip.
    void updateToolTip();
    void updateToolTip(int textWidth);
    bool showsFilledText(const QString& text) const;
    void keepWidth(const QString& text, int width);

    // While the user steps through the log a field shows the same names, registrations and distances
    // again and again; their widths in the field's font are kept rather than measured each time.
    QHash<QString, int> m_widths;

    bool m_changed = false;
    bool m_filling = false;
};

} // namespace ui
