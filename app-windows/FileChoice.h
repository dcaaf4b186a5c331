#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// The file dialog's filters, name and pattern: the prescribed .xlsx entry,
// then macro workbooks, which are swept alike.
std::vector<std::pair<std::wstring, std::wstring>> excelFileFilters();

// The system's open-file dialog (the Vista style) owned by owner, opening in
// folder when it is one. A typed name of a file that does not exist is
// accepted: the sweep then says it cannot open it. Empty when cancelled.
std::wstring chooseWorkbook(HWND owner, const std::wstring& folder);

// The folder of the last workbook chosen, kept for the user between runs in
// %APPDATA%\Velmora\velmora.ini; empty when none is kept or it is gone.
std::wstring rememberedFolder();
// Keeps the folder of path; false, with the system's reason, when the
// setting cannot be written (the choice itself still counts).
bool rememberFolderOf(const std::wstring& path, std::string* why);

// The folder part of a path: "C:\a\b.xlsx" gives "C:\a".
std::wstring folderOf(const std::wstring& path);
// The name part of a path: "C:\a\b.xlsx" gives "b.xlsx".
std::wstring fileNameOf(const std::wstring& path);
