#pragma once

#include <string>

namespace windows {

// Velmora's texts and names are UTF-8; Windows' own calls take UTF-16.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// A Win32 error code in words, from the system's message table.
std::string systemMessage(unsigned long code);

// The errno that says the same as a Win32 error code, for the engine's errors
// (Error::systemError), which speak errno on every platform.
int errnoFor(unsigned long code);

}  // namespace windows
