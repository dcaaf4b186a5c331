#pragma once

#include <windows.h>

#include <string>

// The sheet list: an owner-drawn list box whose entries carry a check box,
// as the template's list (1001) is made. Each entry's check state is its
// item data (1 ticked, 0 not), so whoever holds the window can read it with
// LB_GETITEMDATA. A click on an entry, on its box or on its name, ticks or
// clears it, and so does Space on the selected entry.
class CheckList {
public:
    // Takes over the list box's mouse and keyboard input.
    void attach(HWND list);
    HWND window() const { return m_list; }

    void add(const std::wstring& name);
    void clear();
    int count() const;
    bool isChecked(int index) const;
    void toggle(int index);

    // The dialog's WM_MEASUREITEM and WM_DRAWITEM for the list.
    static void measure(HWND dialog, MEASUREITEMSTRUCT* item);
    void draw(const DRAWITEMSTRUCT& item) const;

private:
    static LRESULT CALLBACK listProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data);
    void toggleAt(LPARAM point);

    HWND m_list = nullptr;
};
