#include "ui/Accessibility.h"

#include "ui/NavigationBar.h"
#include "ui/NavigationButton.h"

#include <QAccessibleWidget>
#include <QVariant>

#include <utility>

namespace ui {

namespace {

const char* const leftOut = "kfzLeftOutOfAccessibility";

bool isLeftOut(const QAccessibleInterface* child) {
    return child && child->object() && child->object()->property(leftOut).toBool();
}

// The window as a frame, as screen readers expect of an application's main window (a plain widget would
// be a filler), without the controls it never shows.
class AccessibleWindow : public QAccessibleWidget {
public:
    explicit AccessibleWindow(QWidget* window)
        : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override { return int(shownChildren().size()); }
    QAccessibleInterface* child(int index) const override { return shownChildren().value(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return int(shownChildren().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    QList<QAccessibleInterface*> shownChildren() const {
        QList<QAccessibleInterface*> children;
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
            QAccessibleInterface* child = QAccessibleWidget::child(i);
            if (child && !isLeftOut(child))
                children << child;
        }
        return children;
    }
};

// A navigation button presses like any button and names its key as the key binding of that action, in
// the words of its tooltip and the manual page ("Bild ab", where Qt's own would say "Bild abwärts").
class AccessibleNavigationButton : public QAccessibleWidget {
public:
    explicit AccessibleNavigationButton(NavigationButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction())
            return {button()->keyName()};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    NavigationButton* button() const { return static_cast<NavigationButton*>(widget()); }
};

// The bar's description is its position, read from the bar when asked for.
class AccessibleNavigationBar : public QAccessibleWidget {
public:
    explicit AccessibleNavigationBar(NavigationBar* bar)
        : QAccessibleWidget(bar, QAccessible::ToolBar) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Description)
            return static_cast<NavigationBar*>(widget())->description();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* programInterfaces(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("ui::NavigationButton"))
        return new AccessibleNavigationButton(static_cast<NavigationButton*>(widget));
    if (className == QLatin1String("ui::NavigationBar"))
        return new AccessibleNavigationBar(static_cast<NavigationBar*>(widget));
    if (className == QLatin1String("QWidget") && widget->windowType() == Qt::Window)
        return new AccessibleWindow(widget);
    return nullptr;
}

} // namespace

void installAccessibility() {
    static bool installed = false;
    if (!std::exchange(installed, true))
        QAccessible::installFactory(programInterfaces);
}

void leaveOutOfAccessibility(QWidget* control) {
    control->setProperty(leftOut, true);
}

} // namespace ui
