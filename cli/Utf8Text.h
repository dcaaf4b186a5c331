#pragma once

#include <cstddef>
#include <string>

// Sheet names and file names are bytes: a workbook's XML may carry any, and
// Linux file names are not bound to an encoding. What leaves the program as
// text for another program (JSON, the hook's variables) must be UTF-8, or a
// strict reader refuses the whole document.

// Length of the well-formed UTF-8 sequence starting at text[i] (1 to 4), or 0
// when the byte there starts none: a stray continuation byte, a truncated
// sequence, an overlong form, a surrogate or a value past U+10FFFF.
size_t utf8SequenceLength(const std::string& text, size_t i);

// text with every byte that is not part of a well-formed sequence replaced by
// U+FFFD, as decoders show what they cannot read.
std::string validUtf8(const std::string& text);
