#include "ui/UpgradeNote.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace ui {

UpgradeNote::UpgradeNote() = default;

UpgradeNote::~UpgradeNote() = default;

void UpgradeNote::show(int done, int steps, const QString& what) {
    if (done >= steps) {
        m_dialog.reset();
        return;
    }
    if (!m_dialog) {
        m_dialog = std::make_unique<QProgressDialog>();
        m_dialog->setWindowTitle(QStringLiteral("Verwaltung der Kfz-Nutzung"));
        m_dialog->setCancelButton(nullptr); // the work is one transaction, which is not cut short
        m_dialog->setMinimumDuration(0);
        m_dialog->setAutoReset(false);
        m_dialog->setAutoClose(false);
    }
    m_dialog->setRange(0, steps);
    m_dialog->setLabelText(QStringLiteral("Das Fahrtenbuch wird einmalig für diese Programmversion eingerichtet.\n"
                                          "Schritt %1 von %2: %3 wird angelegt …")
                               .arg(done + 1)
                               .arg(steps)
                               .arg(what));
    m_dialog->setValue(done);
    m_dialog->show();
    // The work runs on this thread between the steps: the note is drawn now or not at all.
    QCoreApplication::processEvents();
}

bool UpgradeNote::isShown() const {
    return m_dialog && m_dialog->isVisible();
}

} // namespace ui
