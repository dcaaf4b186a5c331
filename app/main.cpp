#include "CVelmoraApp.h"
#include "Privilege.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // Before Qt reads its arguments and environment, which may name plugins
    // of the user's own: they must run with the user's rights, no more.
    std::string why;
    if (!reserveIcmpSocketAndDropPrivilege(&why)) {
        std::fprintf(stderr, "velmora: %s\n", why.c_str());
        return 1;
    }
    CVelmoraApp app(argc, argv);
    return app.InitInstance();
}
