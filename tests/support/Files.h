#pragma once

#include <string>

// A whole file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's content with these bytes.
void writeFile(const std::string& path, const std::string& content);
