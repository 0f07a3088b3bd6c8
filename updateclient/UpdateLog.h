// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateLog.h - "update.log": why the update client refused a manifest or
// failed an update, one dated line each. The status line of the updater
// only says that the update information could not be had; the reason is
// kept here for whoever looks into it.
#pragma once

#include <string>

#include "UpdateLimits.h"

inline constexpr char kUpdateLogName[] = "update.log";

// Appends "MM/DD/YY HH:MM:SS: text" (local time, the stamp of convert.log)
// to update.log in the program's log folder, where "convert.log" lies too
// (quorvid::LogFolderFor in ProgramFolder.h), opened as every log is
// (quorvid::LogFile). Control characters in text become blanks, so that one
// refusal is one line whatever a server sent. The log is kept short: past
// kUpdateLogMaxBytes it moves to update.log.1 (one older file kept). A log
// that cannot be written is skipped silently.
void WriteUpdateLog(const std::string& programFolder, const std::string& text);
