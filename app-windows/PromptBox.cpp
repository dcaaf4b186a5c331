/*
 * Shows one message box, a task dialog or, where that cannot be created, a plain message box, and
 * returns the pressed button's id. showPrompt picks the button table from the button kind and
 * records caption, texts, labels and default id in a ShownPrompt. It hands the box promptCallback
 * with pointers to that record and to the observer. Once the task dialog's window exists, the
 * callback gives the observer a copy carrying the window handle. Cancellation, and a zero result,
 * become the question's 否 or the single 确定.
 */
#include "app-windows/PromptBox.h"

#include <commctrl.h>

#include <iterator>

namespace {

struct PromptButton {
    int id;
    const wchar_t* text;
};

// The dialog's own words for its buttons, never the system's: a question's
// answers carry their letters, so Y and N (or Alt+Y, Alt+N) answer it.
const PromptButton kOkButtons[] = {{IDOK, L"确定"}};
const PromptButton kYesNoButtons[] = {{IDYES, L"是(&Y)"}, {IDNO, L"否(&N)"}};

// Points at showPrompt's locals; valid only while TaskDialogIndirect runs, which returns once the
// box has closed.
struct PromptCall {
    const ShownPrompt* shown;
    const PromptObserver* observer;
};

// Only TDN_CREATED is acted on, and only when the observer holds a callable; every notification
// returns S_OK so the dialog's default handling goes on.
HRESULT CALLBACK promptCallback(HWND box, UINT notification, WPARAM, LPARAM, LONG_PTR data)
{
    const auto* call = reinterpret_cast<const PromptCall*>(data);
    if (notification == TDN_CREATED && *call->observer) {
        ShownPrompt shown = *call->shown;
        shown.box = box;
        (*call->observer)(shown);
    }
    return S_OK;
}

// An empty text gives a null pointer, so the task dialog leaves that area out rather than showing
// an empty one.
const wchar_t* orNull(const std::wstring& text)
{
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

std::wstring promptCaption()
{
    return L"提示";
}

int showPrompt(HWND owner, const PromptText& text, PromptButtons buttons, const PromptObserver& observer)
{
    // Any value other than YesNoDefaultNo gets the single 确定 button.
    const bool question = buttons == PromptButtons::YesNoDefaultNo;
    const PromptButton* first = question ? std::begin(kYesNoButtons) : std::begin(kOkButtons);
    const PromptButton* last = question ? std::end(kYesNoButtons) : std::end(kOkButtons);

    std::vector<TASKDIALOG_BUTTON> taskButtons;
    ShownPrompt shown;
    shown.caption = promptCaption();
    shown.text = text;
    for (const PromptButton* button = first; button != last; ++button) {
        taskButtons.push_back({button->id, button->text});
        shown.buttons.emplace_back(button->text);
    }
    shown.defaultButton = question ? IDNO : IDOK;

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Esc closes every box: it answers 确定, or 否 to a question.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (owner ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
    config.pszWindowTitle = shown.caption.c_str();
    config.pszMainInstruction = text.text.c_str();
    config.pszContent = orNull(text.informative);
    config.pszExpandedInformation = orNull(text.details);
    config.pszCollapsedControlText = L"显示详情...";
    config.pszExpandedControlText = L"隐藏详情...";
    config.cButtons = static_cast<UINT>(taskButtons.size());
    config.pButtons = taskButtons.data();
    config.nDefaultButton = shown.defaultButton;
    const PromptCall call{&shown, &observer};
    config.pfCallback = promptCallback;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&call);

    int pressed = 0;
    // pressed is overwritten by the fallback, so its value after a failed call does not matter.
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
        // Without the task dialog (no common controls 6), the plain box
        // still says it; the details follow the text.
        std::wstring all = text.text;
        // For text "A", informative empty and details "D", the box reads "A\n\nD".
        for (const std::wstring* part : {&text.informative, &text.details}) {
            if (!part->empty()) {
                all += L"\n\n" + *part;
            }
        }
        pressed = MessageBoxW(owner, all.c_str(), shown.caption.c_str(), question ? MB_YESNO | MB_DEFBUTTON2 : MB_OK);
    }
    // IDCANCEL comes from Esc or the close button; 0 is what MessageBoxW returns when it fails.
    if (pressed == IDCANCEL || pressed == 0) {
        return question ? IDNO : IDOK;
    }
    return pressed;
}
