#include "sweep/SweepText.h"

std::string progressText(const char* label, const std::string& sheetName, int64_t done, int64_t total)
{
    std::string text(label);
    text += '[';
    text += sheetName;
    text += "] ";
    text += std::to_string(done);
    text += '/';
    text += std::to_string(total);
    return text;
}

std::string sheetNameAt(const SweepState& state, int32_t sheetIndex)
{
    if (sheetIndex < 0 || static_cast<std::size_t>(sheetIndex) >= state.m_sheetNames.size()) {
        return {};
    }
    return state.m_sheetNames[static_cast<std::size_t>(sheetIndex)];
}

std::string cutCellText(const std::string& text, std::size_t maxBytes)
{
    std::size_t length = text.size() < maxBytes ? text.size() : maxBytes;
    // A byte of the form 10xxxxxx continues a UTF-8 sequence: when the cut
    // falls on one, the character it belongs to would be left half-copied.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) {
            --length;
        }
    }
    return text.substr(0, length);
}
