#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Every box the Windows dialog shows is a task dialog captioned 提示 without
// an icon: the message, beneath it what happened in the user's words, and the
// technical account behind 显示详情..., as the Linux dialog's boxes read.
struct PromptText {
    std::wstring text;
    std::wstring informative;
    std::wstring details;
};

enum class PromptButtons { Ok, YesNoDefaultNo };

// A box as it was put on the screen, for whoever watches (the tests): its
// window, caption, texts, button labels and the default button's id.
struct ShownPrompt {
    HWND box = nullptr;
    std::wstring caption;
    PromptText text;
    std::vector<std::wstring> buttons;
    int defaultButton = 0;
};
using PromptObserver = std::function<void(const ShownPrompt& shown)>;

std::wstring promptCaption();

// Shows the box owned by owner (centred on it; on the screen without one)
// and returns IDOK, IDYES or IDNO. Esc answers 确定 or 否.
int showPrompt(HWND owner, const PromptText& text, PromptButtons buttons, const PromptObserver& observer);
