#pragma once

#include <QString>

#include <functional>

namespace ui {

// Buttons values and answers of a message box.
enum MsgBoxStyle : int { vbOKOnly = 0, vbOKCancel = 1, vbCritical = 16 };
enum MsgBoxResult : int { vbOK = 1, vbCancel = 2 };

struct MessageRequest {
    QString prompt;
    int buttons = vbOKOnly;
    QString title; // as shown: the application's title when none was given
};

// The title of boxes that are given none.
QString applicationTitle();

// Shows a modal message box and returns vbOK or vbCancel. OK is the default button.
int MsgBox(const QString& prompt, int buttons = vbOKOnly, const QString& title = {});

// Replaces the real box, for tests that answer boxes without a person. An empty answerer restores it.
using MessageAnswerer = std::function<int(const MessageRequest&)>;
void setMessageAnswerer(MessageAnswerer answerer);

} // namespace ui
