#include "AppTestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

MessageHook MessageAnswerer::hook()
{
    return [this](QMessageBox& box) {
        SeenMessage message;
        message.text = box.text();
        message.caption = box.windowTitle();
        message.icon = box.icon();
        message.buttons = box.standardButtons();
        message.defaultButton = box.defaultButton() ? box.standardButton(box.defaultButton())
                                                    : QMessageBox::NoButton;
        for (QAbstractButton* button : box.buttons())
            message.buttonTexts << button->text();
        message.fontFamily = box.font().family();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(message);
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
    for (const SeenMessage& message : seen())
        texts << message.text;
    return texts;
}

bool SpinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

CVelmoraDlg::ViewRecorder ViewLog::recorder()
{
    return [this](const QString& operation, const QString& argument) {
        const QString entry = argument.isEmpty() ? operation : operation + QLatin1Char(' ') + argument;
        m_entries << entry;
        if (m_observer)
            m_observer(entry);
    };
}

QStringList ViewLog::of(const QString& operation) const
{
    QStringList found;
    const QString prefix = operation + QLatin1Char(' ');
    for (const QString& entry : m_entries) {
        if (entry.startsWith(prefix))
            found << entry.mid(prefix.size());
    }
    return found;
}

namespace {

struct PythonRun {
    bool ok = false;
    QByteArray output;
    QByteArray errors;
};

PythonRun RunPython(const QString& script, const QStringList& arguments)
{
    QProcess python;
    python.setProgram(QStringLiteral("/usr/bin/python3"));
    python.setArguments(QStringList{script} + arguments);
    python.start();
    const bool finished = python.waitForFinished(120000);
    PythonRun run;
    run.errors = python.readAllStandardError();
    run.output = python.readAllStandardOutput();
    run.ok = finished && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    return run;
}

}  // namespace

bool RunPythonTool(const QStringList& arguments)
{
    const PythonRun run = RunPython(QStringLiteral(VELMORA_APP_TEST_DIR "/workbook_tool.py"), arguments);
    if (!run.ok) {
        ADD_FAILURE() << "workbook_tool.py " << arguments.join(QLatin1Char(' ')).toStdString()
                      << " failed: " << run.errors.toStdString();
        return false;
    }
    return true;
}

::testing::AssertionResult PaintedCopy(const QString& chosen, const QString& saved, const QStringList& paints)
{
    QStringList arguments{QStringLiteral("compare"), chosen, saved};
    for (const QString& paint : paints)
        arguments << QStringLiteral("--paint") << paint;
    const PythonRun run = RunPython(QStringLiteral(VELMORA_FIXTURE_DIR "/inspect_xlsx.py"), arguments);
    if (!run.ok)
        return ::testing::AssertionFailure() << run.output.toStdString() << run.errors.toStdString();
    return ::testing::AssertionSuccess();
}

QByteArray ReadFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
