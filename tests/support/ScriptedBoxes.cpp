/*
 * Installs a message answerer that logs each request, runs the observer and pops the oldest
 * scripted answer; the destructor removes it because it captures this object.
 */
#include "support/ScriptedBoxes.h"

ScriptedBoxes::ScriptedBoxes() {
    ui::setMessageAnswerer([this](const ui::MessageRequest& request) {
        m_shown.append(request);
        if (m_observer)
            m_observer(request);
        if (m_answers.isEmpty()) {
            m_unexpected.append(request);
            return int(ui::vbCancel);
        }
        return m_answers.takeFirst();
    });
}

ScriptedBoxes::~ScriptedBoxes() {
    ui::setMessageAnswerer({});
}

void ScriptedBoxes::expect(int answer) {
    m_answers.append(answer);
}
