/*
 * Hands every caller the same base observer, whose calls all do nothing.
 */
#include "sweep/SweepObserver.h"

SweepObserver* silentObserver()
{
    static SweepObserver silent;
    return &silent;
}
