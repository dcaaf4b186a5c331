/*
 * Test helpers for the dialog: a message hook that records each message box and returns a set
 * answer in place of a user, a poll that runs the event loop until a condition holds or time runs
 * out, a recorder that turns view calls into "operation argument" strings, and a filter that finds
 * Latin words left in text a user reads. The answerer's list of seen boxes is filled and copied
 * under its mutex, so a test can read seen() while another thread's box is being answered.
 */
#include "tests/app/AppTestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

MessageHook MessageAnswerer::hook()
{
    // The lambda captures this, so the answerer must outlive every dialog that holds the hook.
    return [this](QMessageBox& box) {
        SeenMessage message;
        message.text = box.text();
        message.informativeAsSet = box.informativeText();
        message.informative = readableText(message.informativeAsSet);
        message.details = box.detailedText();
        message.pointSize = box.font().pointSize();
        message.margins = box.layout() ? box.layout()->contentsMargins() : QMargins();
        message.caption = box.windowTitle();
        message.icon = box.icon();
        message.buttons = box.standardButtons();
        // Turns the default button back into its standard button; NoButton when the box has no
        // default.
        message.defaultButton = box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton;
        for (QAbstractButton* button : box.buttons()) {
            message.buttonTexts << button->text();
            // Only an ActionRole button counts as the details button; if there were several, the
            // last one seen would be kept.
            if (box.buttonRole(button) == QMessageBox::ActionRole) {
                message.detailsButton = button->text();
            }
        }
        message.fontFamily = box.font().family();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(message);
        // Needles are tried in the order answerTo added them and the first match wins; for example
        // a needle "退出" catches "是否确认退出？". No match falls back to m_answer.
        for (const auto& [needle, answer] : m_answersTo) {
            if (message.text.contains(needle)) {
                return answer;
            }
        }
        return m_answer;
    };
}

std::vector<SeenMessage> MessageAnswerer::seen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

QStringList MessageAnswerer::texts() const
{
    QStringList texts;
    for (const SeenMessage& message : seen()) {
        texts << message.text;
    }
    return texts;
}

bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tried before the clock, so one already true returns true whatever the
    // limit.
    while (!condition()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

CVelmoraDlg::ViewRecorder ViewLog::recorder()
{
    return [this](const QString& operation, const QString& argument) {
        // For example ("list", "on") gives "list on", while an empty argument gives the bare
        // operation name.
        const QString entry = argument.isEmpty() ? operation : operation + QLatin1Char(' ') + argument;
        m_entries << entry;
        if (m_observer) {
            m_observer(entry);
        }
    };
}

QStringList ViewLog::of(const QString& operation) const
{
    QStringList found;
    // The trailing space in the prefix keeps bare entries and longer names such as "listing" from
    // matching "list".
    const QString prefix = operation + QLatin1Char(' ');
    for (const QString& entry : m_entries) {
        if (entry.startsWith(prefix)) {
            found << entry.mid(prefix.size());
        }
    }
    return found;
}

QStringList foreignWords(const QString& text, const QStringList& allowed)
{
    QString rest = text;
    for (const QString& name : allowed) {
        // A space rather than nothing keeps the letters on either side of a removed name from
        // joining into one word.
        rest.replace(name, QStringLiteral(" "));
    }
    // The names the dialog's own texts use.
    for (const char* name : {"Velmora", "Excel", "IP", "ping"}) {
        rest.replace(QString::fromLatin1(name), QStringLiteral(" "));
    }
    QStringList words;
    // Only runs of two or more letters count, so a lone letter such as the Y in "是(&Y)" is never
    // reported.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    for (auto it = word.globalMatch(rest); it.hasNext();) {
        words << it.next().captured();
    }
    return words;
}
