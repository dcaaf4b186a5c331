/*
 * Formats an error as its message, with its part and any non-negative offset in parentheses.
 */
#include "xlsx/Types.h"

namespace xlsx {

std::string Error::toString() const
{
    if (part.empty()) {
        return message;
    }
    std::string text = message + " (" + part;
    if (offset >= 0) {
        text += ", offset " + std::to_string(offset);
    }
    return text + ")";
}

}  // namespace xlsx
