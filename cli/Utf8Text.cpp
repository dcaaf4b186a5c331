/*
 * Checks text for well-formed UTF-8: utf8SequenceLength measures one sequence at a position, and
 * validUtf8 walks the text with it, copying whole sequences and replacing each byte that starts
 * none with U+FFFD.
 */
#include "cli/Utf8Text.h"

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

}  // namespace

size_t utf8SequenceLength(const std::string& text, size_t i)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    // The range the second byte may take (RFC 3629, section 4): it rules out
    // overlong forms, the surrogates U+D800..U+DFFF and values past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Example: ED A0 80 would be the surrogate U+D800, so it fails the 0x9F ceiling.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // The leads C0, C1, the continuation bytes 80..BF and F5..FF start no sequence.
        return 0;
    }
    if (i + length > text.size() || at(1) < low || at(1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (!isContinuation(at(k))) {
            return 0;
        }
    }
    return length;
}

std::string validUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so "\xE2(" yields U+FFFD followed by "(".
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}
