// probe/Privilege.h on Windows: IcmpSendEcho2 needs no administrator right,
// so there is no privilege to hold, no raw socket to hand over and no prober
// process to start.
#include "probe/Privilege.h"

bool startProberAndDropPrivilege(std::string*)
{
    return true;
}

bool dropProberCapabilities(std::string*)
{
    return true;
}
