#include "app/PromptBox.h"

#include "app/DialogUnits.h"

#include <QAbstractButton>
#include <QLayout>

QString promptCaption()
{
    return QStringLiteral("提示");
}

QMessageBox::StandardButton showPrompt(QWidget* parent, const PromptText& prompt, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton, const MessageHook& hook)
{
    QMessageBox box(QMessageBox::NoIcon, promptCaption(), prompt.text, buttons, parent);
    box.setFont(parent ? parent->font() : velmoraDialogFont());
    box.setInformativeText(prompt.informative);
    box.setDetailedText(prompt.details);
    // The dialog's own words for its buttons. A question's answers carry
    // their letters as Windows shows them: Y, N (or Alt+Y, Alt+N) answer it.
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } kButtonTexts[] = {
        {QMessageBox::Ok, "确定"},     {QMessageBox::Yes, "是(&Y)"},         {QMessageBox::No, "否(&N)"},
        {QMessageBox::Cancel, "取消"}, {QMessageBox::Save, "另存为(&S)..."}, {QMessageBox::Discard, "放弃(&D)"}};
    for (const auto& entry : kButtonTexts) {
        if (QAbstractButton* button = box.button(entry.button)) {
            button->setText(QString::fromUtf8(entry.text));
        }
    }
    if (defaultButton != QMessageBox::NoButton) {
        box.setDefaultButton(defaultButton);
    }
    // Set last: the box lays itself out anew for each text it is given. A
    // margin of the dialog's own measure keeps the text off the frame.
    if (QLayout* layout = box.layout()) {
        const DialogUnits du(box.font());
        layout->setContentsMargins(du.toPixelsX(7), du.toPixelsY(7), du.toPixelsX(7), du.toPixelsY(7));
    }
    if (hook) {
        return hook(box);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
