#include "sweep/ProbeJob.h"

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

void setJobText(ProbeJob* job, const std::string& cellText)
{
    job->text = cutCellText(cellText, kMaxJobTextBytes);
    job->kind = readAddress(job->text.c_str(), &job->address);
}
