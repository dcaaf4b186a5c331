#pragma once

#include "sweep/AddressProber.h"
#include "sweep/CellHistory.h"
#include "sweep/DatedPath.h"

#include <cstdint>
#include <string>
#include <vector>

// How a sweep goes, whichever workbook it sweeps.
struct SweepSettings {
    ProbeSettings probe;
    // The date the dated copy is named for and compared before; today's,
    // read when the workbook is opened, unless set (year not 0).
    LocalDate date;
    // How many earlier dated copies are read for each cell's history,
    // newest first; 0 reads none.
    int32_t historyDepth = kDefaultHistoryDepth;
};

// What one sweep is asked to do: the chosen workbook, the ticked sheets
// (1-based, in the order given; empty until the user ticks them, when the
// sheets are offered first) and the settings.
struct SweepRequest {
    std::string workbook;
    std::vector<int32_t> sheets;
    SweepSettings settings;
};

// How the coordinator begins: it opens the chosen workbook and offers its
// sheets, waiting for the user's ticks; or it sweeps the request's sheets of
// the workbook its owner has opened in the state already.
enum class SweepStart { OfferSheets, SheetsGiven };
