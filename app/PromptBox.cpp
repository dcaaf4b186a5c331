#include "PromptBox.h"

QString PromptCaption()
{
    return QStringLiteral("提示");
}

QMessageBox::StandardButton ShowPrompt(QWidget* parent, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton,
                                       const MessageHook& hook)
{
    QMessageBox box(QMessageBox::NoIcon, PromptCaption(), text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (hook)
        return hook(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
