/*
 * Converts the text forms that cells and references take in the file format. It turns A1
 * references into a row and column and back, reads unsigned indices and locale-free numbers, turns
 * ISO 8601 dates and times into serial numbers of the 1900 or 1904 date system, and turns _xHHHH_
 * escapes into UTF-8. Small cursor helpers (readDigits, expect, readTime, readZone) move a shared
 * position through the text, and a parse stops at the first helper that fails. Callers then
 * require that the whole trimmed text was consumed. No state is kept between calls.
 */
#include "xlsx/Values.h"

#include "xlsx/Types.h"

#include <charconv>
#include <cmath>

namespace xlsx {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // January and February count as months 10 and 11 of the year before, so the leap day falls at
    // the end of the counted year. Tracing 1970-01-01 gives year 1969, era 4 and dayOfYear 306,
    // which yields 0.
    year -= month <= 2 ? 1 : 0;
    // Makes the division round down for negative years, so each era spans exactly 400 years.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Counts from March as month 0: (153*m+2)/5 gives 0, 31, 61 and so on, and January (m=10)
    // gives 306.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule. The caller has already checked that month is in 1..12, so the table
    // lookup stays in range.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `width` digits at text[pos].
bool readDigits(std::string_view text, size_t& pos, size_t width, int& out)
{
    // All width digits must be present. On failure pos is left unchanged, though out may be partly
    // written.
    if (pos + width > text.size()) {
        return false;
    }
    out = 0;
    for (size_t i = 0; i < width; ++i) {
        if (!isDigit(text[pos + i])) {
            return false;
        }
        out = out * 10 + (text[pos + i] - '0');
    }
    pos += width;
    return true;
}

bool expect(std::string_view text, size_t& pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// HH:MM[:SS[.fff]] at pos, as a fraction of a day.
bool readTime(std::string_view text, size_t& pos, double& fraction)
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    double partial = 0.0;
    if (!readDigits(text, pos, 2, hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minute)) {
        return false;
    }
    if (expect(text, pos, ':')) {
        if (!readDigits(text, pos, 2, second)) {
            return false;
        }
        if (expect(text, pos, '.')) {
            // Any number of fractional digits is taken, each one weighted by a falling power of
            // ten: ".25" gives 0.2 plus 0.05.
            double scale = 0.1;
            const size_t start = pos;
            while (pos < text.size() && isDigit(text[pos])) {
                partial += (text[pos++] - '0') * scale;
                scale /= 10;
            }
            // A dot with no digits after it is rejected.
            if (pos == start) {
                return false;
            }
        }
    }
    // The range is checked only after parsing, so "24:00" and a leap second such as ":60" are
    // refused.
    if (hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    // For example, 12:00:00 gives 43200 / 86400 = 0.5.
    fraction = ((hour * 60 + minute) * 60 + second + partial) / 86400.0;
    return true;
}

// Excel has no time zones: a zone suffix is accepted and disregarded.
bool readZone(std::string_view text, size_t& pos)
{
    if (expect(text, pos, 'Z')) {
        return true;
    }
    // An offset must be a sign followed by HH:MM. Its digits are read but neither range-checked
    // nor applied.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
        int hours = 0;
        int minutes = 0;
        return readDigits(text, pos, 2, hours) && expect(text, pos, ':') && readDigits(text, pos, 2, minutes);
    }
    // No zone at all is also accepted, and pos does not move.
    return true;
}

// The code unit of an _xHHHH_ escape at text[pos], or -1.
int32_t escapeAt(std::string_view text, size_t pos)
{
    // Needs seven characters: underscore, lowercase x, four hex digits, underscore.
    if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') {
        return -1;
    }
    int32_t value = 0;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
        const char c = text[i];
        int digit = -1;
        if (isDigit(c)) {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

RefStatus parseCellRef(std::string_view text, int32_t& row, int32_t& column)
{
    size_t pos = 0;
    int64_t col = 0;
    // Letters add up in bijective base 26, so "AB" is 1*26 + 2 = 28.
    while (pos < text.size() && ((text[pos] >= 'A' && text[pos] <= 'Z') || (text[pos] >= 'a' && text[pos] <= 'z'))) {
        const char upper = static_cast<char>(text[pos] & ~0x20);
        col = col * 26 + (upper - 'A' + 1);
        // Clamping keeps col bounded while letters keep coming, and the result still exceeds
        // kMaxColumns, so it reports OutOfGrid.
        if (col > kMaxColumns * 27) {
            col = int64_t{kMaxColumns} + 1;  // keep counting letters without overflow
        }
        ++pos;
    }
    const size_t letters = pos;
    int64_t r = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        // The row is capped at kMaxRows + 1, so a long run of digits cannot overflow and still
        // reports OutOfGrid.
        r = std::min<int64_t>(r * 10 + (text[pos] - '0'), int64_t{kMaxRows} + 1);
        ++pos;
    }
    // Malformed means no letters, no digits, or characters left over: "B", "12", "$B$3" and "B3x"
    // all fail here.
    if (letters == 0 || pos == letters || pos != text.size()) {
        return RefStatus::Malformed;
    }
    // OutOfGrid covers, for example, "XFE1" (column 16385) and "A0".
    if (col > kMaxColumns || r < 1 || r > kMaxRows) {
        return RefStatus::OutOfGrid;
    }
    row = static_cast<int32_t>(r);
    column = static_cast<int32_t>(col);
    return RefStatus::Ok;
}

std::string cellReference(int32_t row, int32_t column)
{
    std::string letters;
    // The inverse of the bijective count: for column 28, (27 % 26) gives 'B', then c becomes 1 and
    // gives 'A', so the result is "AB". A column of 0 or less yields no letters.
    for (int32_t c = column; c > 0; c = (c - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    }
    return letters + std::to_string(row);
}

bool parseIndex(std::string_view text, uint32_t& out)
{
    text = trim(text);
    // The first character must be a digit, so any sign is refused. from_chars reports a value past
    // 32 bits as an error.
    if (text.empty() || !isDigit(text.front())) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parseNumber(std::string_view text, double& out)
{
    text = trim(text);
    // A single leading '+' is dropped because from_chars does not take it, and a second '+' is
    // refused. isfinite rejects "inf" and "nan", which from_chars does accept.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+') {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

bool isoDateToSerial(std::string_view text, bool date1904, double& out)
{
    text = trim(text);
    size_t pos = 0;
    double fraction = 0.0;
    // A colon as the third character marks a bare time such as "13:45", which becomes a fraction
    // with no day part.
    if (text.size() > 2 && text[2] == ':') {
        if (!readTime(text, pos, fraction) || !readZone(text, pos) || pos != text.size()) {
            return false;
        }
        out = fraction;
        return true;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') || !readDigits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !readDigits(text, pos, 2, day)) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return false;
    }
    // A 'T' must be followed by a valid time. Without a 'T', the date stands at midnight.
    if (expect(text, pos, 'T') && !readTime(text, pos, fraction)) {
        return false;
    }
    if (!readZone(text, pos) || pos != text.size()) {
        return false;
    }
    const int64_t days = daysFromCivil(year, month, day);
    int64_t serial = 0;
    // In the 1904 system, 1904-01-01 is serial 0.
    if (date1904) {
        serial = days - daysFromCivil(1904, 1, 1);
    } else {
        // Serial 60 is 29 February 1900, a day that never was: the 1900 system
        // counts it, so days before March 1900 are one less than the count.
        serial = days - daysFromCivil(1899, 12, 30);
        // 1900-01-01 counts 2 days from 1899-12-30, minus 1, giving serial 1. 1900-03-01 keeps its
        // count of 61, which leaves 60 for the day that never was.
        if (days < daysFromCivil(1900, 3, 1)) {
            serial -= 1;
        }
        // The 1900 system starts at 1900-01-01, so earlier dates are refused.
        if (days < daysFromCivil(1900, 1, 1)) {
            return false;
        }
    }
    // In the 1904 system, dates before 1904 would give negative serials, and they are refused.
    if (serial < 0) {
        return false;
    }
    out = static_cast<double>(serial) + fraction;
    return true;
}

std::string unescapeXstring(std::string_view text)
{
    // Text with no "_x" cannot hold an escape and is copied as it is.
    if (text.find("_x") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const int32_t unit = escapeAt(text, pos);
        // Anything that is not a well-formed escape, including a bare "_x", is copied byte by
        // byte.
        if (unit < 0) {
            out += text[pos++];
            continue;
        }
        pos += 7;
        uint32_t cp = static_cast<uint32_t>(unit);
        // A high surrogate joins an escaped low surrogate that follows it: _xD83D__xDE00_ gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int32_t low = escapeAt(text, pos);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                pos += 7;
            } else {
                // An unpaired high surrogate becomes U+FFFD, and the unit after it is then read on
                // its own.
                cp = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A lone low surrogate also becomes U+FFFD, since UTF-8 cannot carry it.
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace xlsx
