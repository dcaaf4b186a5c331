#pragma once

#include "xlsx/Types.h"

#include <string>

// How a workbook operation went, as pugixml's xml_parse_result says it:
// true when it succeeded; otherwise why, for messages and logs, and the same
// as codes, for a front end that words the reason itself: the engine's error
// code (never None for a failure) and the errno behind it (0 when none).
struct ExcelResult {
    xlsx::ErrorCode code = xlsx::ErrorCode::None;
    int systemError = 0;
    std::string message;

    explicit operator bool() const { return code == xlsx::ErrorCode::None; }
    // A failure told in message, with the engine's error behind it.
    static ExcelResult failure(const std::string& message, const xlsx::Error& error);
};
