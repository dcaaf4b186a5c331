#pragma once

#include "sweep/SweepState.h"

#include <QString>

struct ProbeDetail;

// The dialog's words for what went wrong. The engine and the system report
// codes (xlsx::ErrorCode, errno) with an English account for logs; the user
// reads a Chinese sentence that says what happened, to which file or sheet,
// and what to do. The English account goes to the message box's details.

// subject names what failed, as a sentence can use it: 文件「hosts.xlsx」,
// 工作表「主机」, 结果文件「hosts-20260305.xlsx」.
QString failureSentence(SweepState::Step step, xlsx::ErrorCode code, int systemError, const QString& subject);

// Why a probed address counts as unreachable; empty for a reachable one.
QString unreachableSentence(int resultCode, const ProbeDetail& detail);
