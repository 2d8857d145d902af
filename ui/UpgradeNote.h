#pragma once

#include <QString>

#include <memory>

class QProgressDialog;

namespace ui {

// A small window with a bar, shown while the program adds what a log from an earlier version lacks, before
// the main window can open: nothing else would show that the program is at work.
class UpgradeNote {
public:
    UpgradeNote();
    ~UpgradeNote();
    UpgradeNote(const UpgradeNote&) = delete;
    UpgradeNote& operator=(const UpgradeNote&) = delete;

    // Step `done` of `steps` begins, `what` in German; `done` == `steps` closes the note.
    void show(int done, int steps, const QString& what);
    bool isShown() const;

private:
    std::unique_ptr<QProgressDialog> m_dialog;
};

} // namespace ui
