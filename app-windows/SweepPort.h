#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The Windows dialog and a sweep meet here and nowhere else, so that the
// dialog can be built and tried without the sweep, and joined to the sweep
// controller by one adapter that implements SweepPort over it and forwards
// its DialogView calls to a SweepView.

// What a sweep may ask of the window that shows it: the seven operations of
// the sweep's DialogView, with their meaning. Every call comes from a sweep
// thread; texts are UTF-8.
class SweepView {
public:
    virtual ~SweepView() = default;

    // Replaces the text of the status line.
    virtual void SetStatusText(const std::string& text) = 0;
    // Appends an unchecked entry with that name to the end of the sheet list.
    virtual void AddSheetName(const std::string& name) = 0;
    virtual void EnableSelectButton(bool on) = 0;
    virtual void EnableStartButton(bool on) = 0;
    virtual void EnableSheetList(bool on) = 0;
    // A modal box owned by the dialog, captioned 提示, with one 确定 button;
    // returns only once the user has dismissed it (or the dialog has ended).
    virtual void ShowMessage(const std::string& text) = 0;
    // Ends the dialog, without the exit question.
    virtual void CloseDialog() = 0;
};

// What the dialog shows beneath one of the sweep's messages, as the sweep
// knows it when the message is shown.
struct MessageParts {
    std::string informative;  // in the user's words: what happened, to what, what to do
    std::string details;      // behind the details button: the technical account
    std::string statusAfter;  // the status line once the box is closed; empty leaves it
};

// What the dialog asks of a sweep. Called on the dialog's thread only.
class SweepPort {
public:
    virtual ~SweepPort() = default;

    // Opens workbook and offers its sheets through the view (AddSheetName,
    // then the three controls enabled). False while an earlier sweep still runs.
    virtual bool start(const std::string& workbook) = 0;
    // The ticked sheets, 1-based in list order: the sweep goes on.
    virtual bool begin(const std::vector<int32_t>& sheets) = 0;
    // Ends the sweep as soon as its threads notice; wait joins them.
    virtual void stop() = 0;
    virtual void wait() = 0;
    // A sweep is at work: started and not ended.
    virtual bool running() const = 0;
    // Leaving now would write nothing: no new file, an earlier one as it was.
    virtual bool leavingWritesNothing() const = 0;
    virtual MessageParts explain(const std::string& message) const = 0;
};

// Makes the port a dialog drives; the view is that dialog.
using SweepPortFactory = std::function<std::unique_ptr<SweepPort>(SweepView& view)>;
