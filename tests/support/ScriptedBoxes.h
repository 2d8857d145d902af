#pragma once

#include "ui/MessageBox.h"

#include <QList>

// Answers the program's message boxes in tests: records each box and gives the next scripted answer.
// A box nobody expected is recorded too, answered with Cancel, and reported by unexpected().
class ScriptedBoxes {
public:
    ScriptedBoxes();
    ~ScriptedBoxes();
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    void expect(int answer);
    const QList<ui::MessageRequest>& shown() const { return m_shown; }
    ui::MessageRequest last() const { return m_shown.isEmpty() ? ui::MessageRequest{} : m_shown.last(); }
    bool allConsumed() const { return m_answers.isEmpty(); }
    const QList<ui::MessageRequest>& unexpected() const { return m_unexpected; }
    // Called while a box is open, before it is answered.
    void onShow(std::function<void(const ui::MessageRequest&)> observer) { m_observer = std::move(observer); }

private:
    QList<int> m_answers;
    QList<ui::MessageRequest> m_shown;
    QList<ui::MessageRequest> m_unexpected;
    std::function<void(const ui::MessageRequest&)> m_observer;
};
