/*
 * Lets the user pick a workbook through the shell's open-file dialog and keeps the chosen folder
 * between runs in an INI file under the roaming APPDATA folder. rememberedFolder reads that entry
 * and gives it as the dialog's start folder, and rememberFolderOf writes the folder of a chosen
 * path back. chooseWorkbook creates a COM object, so the calling thread must have COM initialised,
 * or it returns empty.
 */
#include "app-windows/FileChoice.h"

#include "platform/windows/WideText.h"

#include <shobjidl.h>

namespace {

// The single INI entry that both rememberedFolder and rememberFolderOf use.
const wchar_t kSettingsSection[] = L"fileDialog";
const wchar_t kFolderKey[] = L"lastFolder";

// Per user and roaming with the user's profile, as Windows programs keep
// their settings; never in the machine's registry.
std::wstring settingsFile()
{
    wchar_t appData[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
    // Zero means the variable is unset; a length at or past the buffer is the size needed, and
    // nothing was copied. Either way no settings file is used.
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return std::wstring(appData) + L"\\Velmora\\velmora.ini";
}

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Releases the held interface when the scope ends, so each early return in chooseWorkbook leaves
// no reference behind.
template <typename T>
struct Released {
    T* object = nullptr;
    ~Released()
    {
        if (object) {
            object->Release();
        }
    }
};

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> excelFileFilters()
{
    return {{L"Excel文件(*.xlsx)", L"*.xlsx"}, {L"Excel启用宏的工作簿(*.xlsm)", L"*.xlsm"}};
}

std::wstring folderOf(const std::wstring& path)
{
    // Either separator counts; with none, the folder is empty.
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring fileNameOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring rememberedFolder()
{
    const std::wstring file = settingsFile();
    if (file.empty()) {
        return {};
    }
    wchar_t folder[MAX_PATH * 4] = L"";
    GetPrivateProfileStringW(kSettingsSection, kFolderKey, L"", folder, static_cast<DWORD>(std::size(folder)),
                             file.c_str());
    // A kept folder that has since been deleted or renamed gives empty, so the dialog opens at its
    // own default.
    return isFolder(folder) ? std::wstring(folder) : std::wstring();
}

bool rememberFolderOf(const std::wstring& path, std::string* why)
{
    const std::wstring file = settingsFile();
    if (file.empty()) {
        *why = "APPDATA names no folder";
        return false;
    }
    const std::wstring folder = folderOf(file);
    // Creates only the last level under APPDATA; an existing folder is accepted, so repeated calls
    // succeed.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *why = windows::narrow(folder) + ": " + windows::systemMessage(GetLastError());
        return false;
    }
    if (!WritePrivateProfileStringW(kSettingsSection, kFolderKey, folderOf(path).c_str(), file.c_str())) {
        *why = windows::narrow(file) + ": " + windows::systemMessage(GetLastError());
        return false;
    }
    return true;
}

std::wstring chooseWorkbook(HWND owner, const std::wstring& folder)
{
    Released<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.object)))) {
        return {};
    }
    const auto filters = excelFileFilters();
    std::vector<COMDLG_FILTERSPEC> specs;
    // The specs point into the strings of filters, a local that outlives SetFileTypes.
    for (const auto& [name, pattern] : filters) {
        specs.push_back({name.c_str(), pattern.c_str()});
    }
    dialog.object->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.object->GetOptions(&options);
    // No file-must-exist rule; the prompt before overwriting as prescribed.
    options = (options & ~static_cast<FILEOPENDIALOGOPTIONS>(FOS_FILEMUSTEXIST)) | FOS_OVERWRITEPROMPT |
              FOS_FORCEFILESYSTEM;
    dialog.object->SetOptions(options);
    if (!folder.empty()) {
        Released<IShellItem> start;
        if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&start.object)))) {
            dialog.object->SetFolder(start.object);
        }
    }
    // Cancelling returns a failure code rather than S_OK, so a cancel and any error both give
    // empty.
    if (dialog.object->Show(owner) != S_OK) {
        return {};
    }
    Released<IShellItem> chosen;
    if (FAILED(dialog.object->GetResult(&chosen.object))) {
        return {};
    }
    wchar_t* path = nullptr;
    if (FAILED(chosen.object->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return {};
    }
    std::wstring result(path);
    // The path string is allocated by COM for the caller and is freed once copied.
    CoTaskMemFree(path);
    return result;
}
