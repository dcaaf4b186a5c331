#pragma once

// --tcp-check: for the addresses that did not answer ping, whether a host
// answers TCP there, as a hint in the reports and the summary. The verdicts,
// the colours and the exit status never depend on it.

#include "cli/SweepReport.h"
#include "probe/TcpCheck.h"

#include <cstdint>
#include <string>
#include <vector>

// Checks each distinct unreachable address of rows once and notes its answer
// in every row that names it. A stop request (platform/StopRequests.h, caught
// since main began) ends the check early. False, with why, when the check
// failed or was interrupted; the answers found until then are noted all the
// same.
bool addTcpHints(std::vector<ReportRow>* rows, const std::vector<uint16_t>& ports, std::string* why);
