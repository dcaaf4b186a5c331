#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// Every message Velmora shows is a plain box captioned "提示" without an icon.
// A MessageHook, when set, answers a box instead of the user: it gets the box
// as built (text, caption, buttons, default) and returns the button pressed.
using MessageHook = std::function<QMessageBox::StandardButton(QMessageBox& box)>;

// What one box says.
struct PromptText {
    QString text;         // the message itself, word for word
    QString informative;  // beneath it, in the user's words: what happened, to what, what to do
    QString details;      // behind the details button: the technical account, for an administrator
};

QString promptCaption();

// phrase, kept on one line wherever the box wraps its text: a count and its
// words ("9 个不可达") read as one. It looks the same; readableText gives it
// back as written, for comparisons and logs.
QString unbroken(const QString& phrase);
QString readableText(const QString& text);

// Shows the prompt with the given buttons (OK when none are named) and
// returns the button the user pressed; parent owns and centres the box. The
// box uses the dialog's font, with or without a parent.
QMessageBox::StandardButton showPrompt(QWidget* parent, const PromptText& prompt, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton, const MessageHook& hook);
