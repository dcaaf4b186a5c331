/*
 * Words a cell's history for the reports and the summary. Every field helper treats sweepsInState
 * zero as a history not read and returns empty, or "null" for the JSON flag; the down-since
 * helpers also return empty for a reachable cell. downSinceField folds a run longer than the
 * history into its text, while the JSON pair downSinceDate and downBeyondHistoryField keep the
 * date and that flag apart.
 */
#include "cli/HistoryText.h"

#include <cstdio>

std::string isoDate(const LocalDate& date)
{
    char text[32];
    // Zero-padded, so year 2026, month 3 and day 5 give 2026-03-05.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::string downSinceField(const CellHistory& history)
{
    if (history.sweepsInState == 0 || history.reachable) {
        return {};
    }
    return history.downBeyondHistory ? "longer than the history" : isoDate(history.downSince);
}

std::string downSinceDate(const CellHistory& history)
{
    if (history.sweepsInState == 0 || history.reachable) {
        return {};
    }
    return isoDate(history.downSince);
}

std::string downBeyondHistoryField(const CellHistory& history)
{
    if (history.sweepsInState == 0 || history.reachable) {
        return "null";
    }
    return history.downBeyondHistory ? "true" : "false";
}

std::string sweepsInStateField(const CellHistory& history)
{
    return history.sweepsInState == 0 ? std::string() : std::to_string(history.sweepsInState);
}

std::string lastReachableField(const CellHistory& history)
{
    // A zero year marks a history that never shows the cell reachable.
    if (history.sweepsInState == 0 || history.lastReachable.year == 0) {
        return {};
    }
    return isoDate(history.lastReachable);
}

bool downForSeveralSweeps(const CellHistory& history)
{
    return !history.reachable && history.sweepsInState >= 2;
}

std::string downText(const CellHistory& history)
{
    const std::string sweeps = std::to_string(history.sweepsInState) + " sweeps";
    if (history.downBeyondHistory) {
        return "down longer than the history (since " + isoDate(history.downSince) + " or earlier, " + sweeps + ")";
    }
    return "down since " + isoDate(history.downSince) + " (" + sweeps + ")";
}
