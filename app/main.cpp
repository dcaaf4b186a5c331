#include "app/CVelmoraApp.h"
#include "probe/Privilege.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Before Qt reads its arguments and environment, which may name plugins
    // of the user's own: they must run with the user's rights, no more.
    std::string why;
    if (!startProberAndDropPrivilege(&why)) {
        std::fprintf(stderr, "velmora: %s\n", why.c_str());
        return 1;
    }
    // No window, no Qt: an answer on the terminal loads no plugin at all.
    std::string answer;
    if (CVelmoraApp::terminalAnswer(std::vector<std::string>(argv + 1, argv + argc), &answer)) {
        std::fputs(answer.c_str(), stdout);
        return 0;
    }
    CVelmoraApp app(argc, argv);
    return app.InitInstance();
}
