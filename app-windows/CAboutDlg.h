#pragma once

#include <windows.h>

// The about box, from template 100: the icon, "Velmora，1.0 版" and 确定.
class CAboutDlg {
public:
    // Runs the box modally over owner; returns when 确定, Enter or Esc closed it.
    INT_PTR DoModal(HWND owner);

private:
    static INT_PTR CALLBACK dialogProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
};
