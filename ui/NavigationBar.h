#pragma once

#include <QWidget>

class QLabel;
class QKeySequence;
class QToolButton;

namespace ui {

// The bar by which the user moves through a data source: first and previous at its left end, next and
// last at its right end, each as wide as the bar is high, the caption between them.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit NavigationBar(QWidget* parent = nullptr);

    QString caption() const;
    void setCaption(const QString& caption);

    QToolButton* firstButton() const { return m_first; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QToolButton* lastButton() const { return m_last; }

    // The keys of database forms move through the records from anywhere in the bar's window: Bild ab /
    // Bild auf the next / previous, Strg+Pos1 / Strg+Ende the first / last. They work only while the
    // bar is shown, just as its buttons do. Call it once the window's controls exist.
    void enableKeys();

signals:
    void moveFirst();
    void movePrevious();
    void moveNext();
    void moveLast();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitCaption();
    void addKey(const QKeySequence& key, QToolButton* button);

    QToolButton* m_first;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_last;
    QLabel* m_caption;
    QList<QKeyCombination> m_keys;
};

} // namespace ui
