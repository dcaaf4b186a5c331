/*
 * Runs the about box modally from its template, with a procedure that closes it on OK or Cancel.
 */
#include "app-windows/CAboutDlg.h"

#include "app-windows/Resource.h"

INT_PTR CAboutDlg::DoModal(HWND owner)
{
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner, dialogProc, 0);
}

INT_PTR CALLBACK CAboutDlg::dialogProc(HWND box, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            // The button's id, IDOK or IDCANCEL, becomes what DoModal returns.
            EndDialog(box, LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}
