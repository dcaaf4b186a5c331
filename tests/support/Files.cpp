/*
 * Reads and writes whole files in binary mode, so bytes pass through with no newline translation.
 */
#include "tests/support/Files.h"

#include <fstream>
#include <iterator>

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}
