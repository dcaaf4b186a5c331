#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// Every message Velmora shows is a plain box captioned "提示" without an icon.
// A MessageHook, when set, answers a box instead of the user: it gets the box
// as built (text, caption, buttons, default) and returns the button pressed.
using MessageHook = std::function<QMessageBox::StandardButton(QMessageBox& box)>;

QString promptCaption();

// Shows text with the given buttons (OK when none are named) and returns the
// button the user pressed; parent owns and centres the box.
QMessageBox::StandardButton showPrompt(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton, const MessageHook& hook);
