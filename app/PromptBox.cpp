#include "PromptBox.h"

#include <QAbstractButton>

QString promptCaption()
{
    return QStringLiteral("提示");
}

QMessageBox::StandardButton showPrompt(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton, const MessageHook& hook)
{
    QMessageBox box(QMessageBox::NoIcon, promptCaption(), text, buttons, parent);
    if (parent) {
        box.setFont(parent->font());
    }
    // The dialog's own words for its buttons, not a translation's "是(&Y)".
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } kButtonTexts[] = {{QMessageBox::Ok, "确定"},        {QMessageBox::Yes, "是"},
                        {QMessageBox::No, "否"},          {QMessageBox::Cancel, "取消"},
                        {QMessageBox::Save, "另存为..."}, {QMessageBox::Discard, "放弃"}};
    for (const auto& entry : kButtonTexts) {
        if (QAbstractButton* button = box.button(entry.button)) {
            button->setText(QString::fromUtf8(entry.text));
        }
    }
    if (defaultButton != QMessageBox::NoButton) {
        box.setDefaultButton(defaultButton);
    }
    if (hook) {
        return hook(box);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
