#include "SweepCommand.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return RunSweepCommand(std::vector<std::string>(argv + 1, argv + argc));
}
