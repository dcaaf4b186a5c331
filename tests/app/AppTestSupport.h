#pragma once

#include "app/CVelmoraDlg.h"
#include "tests/support/Files.h"
#include "tests/support/PaintedCopy.h"
#include "tests/support/Python.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

// What a message box looked like when the test answered it.
struct SeenMessage {
    QString text;
    QString informative;       // beneath the text, as it reads (readableText)
    QString informativeAsSet;  // with the marks that keep its phrases on one line
    QString details;           // behind the details button
    QString detailsButton;     // the details button's text; empty without details
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList buttonTexts;  // in the box's order
    QString fontFamily;
    int pointSize = 0;
    QMargins margins;  // of the box's layout
};

// The ASCII words of a text a user reads, other than those in allowed (file
// names, addresses, program names): the dialog speaks Chinese.
QStringList foreignWords(const QString& text, const QStringList& allowed);

// Answers the dialog's message boxes in place of the user and remembers them.
class MessageAnswerer {
public:
    explicit MessageAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : m_answer(answer) {}

    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    // Boxes whose text contains needle get this answer instead.
    void answerTo(const QString& needle, QMessageBox::StandardButton answer) { m_answersTo.push_back({needle, answer}); }
    MessageHook hook();
    std::vector<SeenMessage> seen() const;
    QStringList texts() const;

private:
    QMessageBox::StandardButton m_answer;
    std::vector<std::pair<QString, QMessageBox::StandardButton>> m_answersTo;
    mutable std::mutex m_mutex;
    std::vector<SeenMessage> m_seen;
};

// Runs the event loop until the condition holds; false when it did not
// within the limit.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));

// "name" or "name on"/"name off" for each DialogView call, in the order the
// calls took effect on the dialog.
class ViewLog {
public:
    CVelmoraDlg::ViewRecorder recorder();
    QStringList entries() const { return m_entries; }
    // Entries of one operation, arguments only.
    QStringList of(const QString& operation) const;
    bool contains(const QString& entry) const { return m_entries.contains(entry); }
    // Called on the dialog's thread for each entry as it is recorded.
    void setObserver(std::function<void(const QString& entry)> observer) { m_observer = std::move(observer); }

private:
    QStringList m_entries;
    std::function<void(const QString& entry)> m_observer;
};
