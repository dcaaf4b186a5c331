#include "app-windows/CheckList.h"

#include <commctrl.h>

#include <algorithm>

namespace {

constexpr UINT_PTR kSubclassId = 1;

// The box is as high as the text's line, with a pixel of air around it.
int boxSize(const RECT& entry)
{
    return std::max<int>(1, entry.bottom - entry.top - 2);
}

}  // namespace

void CheckList::attach(HWND list)
{
    m_list = list;
    SetWindowSubclass(list, listProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

void CheckList::add(const std::wstring& name)
{
    const LRESULT index = SendMessageW(m_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    if (index >= 0) {
        SendMessageW(m_list, LB_SETITEMDATA, static_cast<WPARAM>(index), 0);
    }
}

void CheckList::clear()
{
    SendMessageW(m_list, LB_RESETCONTENT, 0, 0);
}

int CheckList::count() const
{
    return static_cast<int>(SendMessageW(m_list, LB_GETCOUNT, 0, 0));
}

bool CheckList::isChecked(int index) const
{
    return SendMessageW(m_list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0) == 1;
}

void CheckList::toggle(int index)
{
    if (index < 0 || index >= count()) {
        return;
    }
    SendMessageW(m_list, LB_SETITEMDATA, static_cast<WPARAM>(index), isChecked(index) ? 0 : 1);
    RECT entry{};
    if (SendMessageW(m_list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&entry)) != LB_ERR) {
        InvalidateRect(m_list, &entry, FALSE);
    }
}

void CheckList::toggleAt(LPARAM point)
{
    const LRESULT hit = SendMessageW(m_list, LB_ITEMFROMPOINT, 0, point);
    // The high word says the point lies below the last entry.
    if (HIWORD(hit) == 0) {
        toggle(LOWORD(hit));
    }
}

LRESULT CALLBACK CheckList::listProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
{
    auto* self = reinterpret_cast<CheckList*>(data);
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // The list selects the entry and takes the focus first; a disabled
        // list is never given the click by the system, nor here.
        const LRESULT result = DefSubclassProc(list, message, wParam, lParam);
        if (IsWindowEnabled(list)) {
            self->toggleAt(lParam);
        }
        return result;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE) {
            if (IsWindowEnabled(list)) {
                self->toggle(static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)));
            }
            return 0;
        }
        break;
    case WM_CHAR:
        // Space ticks; as a character it would search the names for one
        // starting with a space and move the selection.
        if (wParam == L' ') {
            return 0;
        }
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(list, listProc, kSubclassId);
        break;
    default:
        break;
    }
    return DefSubclassProc(list, message, wParam, lParam);
}

void CheckList::measure(HWND dialog, MEASUREITEMSTRUCT* item)
{
    // The list asks while the dialog is being made, before it is attached
    // and before its font is set on it: the dialog's own font is measured.
    TEXTMETRICW metrics{};
    HDC dc = GetDC(dialog);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    GetTextMetricsW(dc, &metrics);
    if (old) {
        SelectObject(dc, old);
    }
    ReleaseDC(dialog, dc);
    item->itemHeight = static_cast<UINT>(metrics.tmHeight + 4);
}

void CheckList::draw(const DRAWITEMSTRUCT& item) const
{
    if (item.itemID == static_cast<UINT>(-1)) {
        return;
    }
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const bool enabled = IsWindowEnabled(item.hwndItem) != FALSE;
    HDC dc = item.hDC;
    RECT entry = item.rcItem;
    FillRect(dc, &entry, GetSysColorBrush(selected && enabled ? COLOR_HIGHLIGHT : COLOR_WINDOW));

    const int size = boxSize(entry);
    RECT box{entry.left + 2, entry.top + (entry.bottom - entry.top - size) / 2, 0, 0};
    box.right = box.left + size;
    box.bottom = box.top + size;
    const bool checked = SendMessageW(item.hwndItem, LB_GETITEMDATA, item.itemID, 0) == 1;
    DrawFrameControl(dc, &box, DFC_BUTTON,
                     DFCS_BUTTONCHECK | (checked ? DFCS_CHECKED : 0) | (enabled ? 0 : DFCS_INACTIVE));

    const LRESULT length = SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
    std::wstring name(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(name.data()));
    name.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
    RECT text = entry;
    text.left = box.right + 4;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if ((item.itemState & ODS_FOCUS) != 0) {
        DrawFocusRect(dc, &entry);
    }
}
