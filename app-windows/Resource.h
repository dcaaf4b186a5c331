#pragma once

// The numbers of the dialog's resources and controls, shared by the
// resource script (res/windows/velmora.rc) and the code that drives them.
// Plain #defines: the resource compiler reads this file too.

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_VELMORA_DIALOG 102
#define IDR_MAINFRAME 128

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDC_SELECT_EXCEL 1000
#define IDC_SHEET_LIST 1001
#define IDC_START_WORK 1002
#define IDC_STATUS 1003
#define IDC_CLOCK 1004

// The about box's item in the system menu: a system command's low four bits
// are the system's own, so the command is a multiple of 16.
#define IDM_ABOUTBOX 0x0010
