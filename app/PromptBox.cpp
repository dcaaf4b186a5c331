#include "app/PromptBox.h"

#include "app/DialogUnits.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLayout>
#include <QTextEdit>

namespace {

// The details of an end message list up to a thousand cells a line each, so
// their area shows this many lines at once, and grows with the box.
constexpr int kDetailLines = 12;
// Wide enough for a cell's line with its reason: in characters of the font.
constexpr int kDetailColumns = 36;

// A box whose details can be read: Qt fixes a message box's size, and its
// details area to about four lines, again each time it lays the box out
// (shown, details opened or closed). A box with details lets the user
// resize it, and its details area grows with it.
class PromptMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

    void letDetailsGrow()
    {
        QTextEdit* details = findChild<QTextEdit*>();
        if (!details) {
            return;
        }
        m_resizable = true;
        setSizeGripEnabled(true);
        // One cell a line, never broken: a line wider than the area scrolls.
        details->setLineWrapMode(QTextEdit::NoWrap);
        const QFontMetrics metrics(details->font());
        details->setMinimumSize(metrics.horizontalAdvance(QChar(0x4E2D)) * kDetailColumns,
                                metrics.lineSpacing() * kDetailLines + 2 * details->frameWidth());
        details->setMaximumHeight(QWIDGETSIZE_MAX);
        details->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QMessageBox::event(event);
        if (m_resizable && maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) {
            // Qt has just fixed the size it laid out: that becomes the least.
            setMinimumSize(minimumSizeHint().boundedTo(size()));
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
        return handled;
    }

private:
    bool m_resizable = false;
};

}  // namespace

QString unbroken(const QString& phrase)
{
    // A word joiner between two characters, and a space that does not break
    // for each space: Chinese text may otherwise break between any two
    // characters, and "9 个不可达" would read "9 个不" and "可达".
    const QChar joiner(0x2060);
    QString joined;
    for (const QChar ch : phrase) {
        if (!joined.isEmpty()) {
            joined += joiner;
        }
        joined += ch == QLatin1Char(' ') ? QChar(QChar::Nbsp) : ch;
    }
    return joined;
}

QString readableText(const QString& text)
{
    QString plain = text;
    plain.remove(QChar(0x2060));
    plain.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    return plain;
}

QString promptCaption()
{
    return QStringLiteral("提示");
}

QMessageBox::StandardButton showPrompt(QWidget* parent, const PromptText& prompt, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton, const MessageHook& hook)
{
    PromptMessageBox box(QMessageBox::NoIcon, promptCaption(), prompt.text, buttons, parent);
    box.setFont(parent ? parent->font() : velmoraDialogFont());
    box.setInformativeText(prompt.informative);
    box.setDetailedText(prompt.details);
    box.letDetailsGrow();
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
