#pragma once

#include <string>

// velmora-sweep --help: the synopsis, every option by what it is for, the
// output and the exit status.
std::string usageText();
