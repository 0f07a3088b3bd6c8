// SPDX-License-Identifier: GPL-3.0-or-later
// WindowSettings.h - the converter window's settings in config.ini: every
// key, its default and the values it may take, in one table. The window
// loads and saves its choices through it, and the settings fuzz target reads
// and checks every key in it.
#pragma once

#include <cstdint>
#include <iterator>

#include "IniFile.h"
#include "TolvixProfiles.h"

namespace windowsettings {

inline constexpr const char kSection[] = "Setting";

// A number: a value outside lowest..highest, or no number at all, reads as
// the default, so that a damaged or hand-edited file never leaves the window
// without a choice and the next save writes a sound value back.
struct IntegerKey {
  const char* name;
  int32_t fallback;
  int32_t lowest;
  int32_t highest;
};

// A text: its default; the window checks the value itself (a folder that
// exists, a size the format takes, a bit rate the format table takes).
struct TextKey {
  const char* name;
  const char* fallback;
};

// The destination folder; its default is the user's video folder, or the
// home folder where there is none, found when the window starts.
inline constexpr TextKey kDestDir{"DestDir", ""};
// The format list's index (general 3GP, general MP4, HD MP4).
inline constexpr IntegerKey kType{"Type", 0, 0, tolvix::kFormatCount - 1};
// 3GP: the index of the fixed size list; the MP4 formats: "WxH" as typed.
inline constexpr IntegerKey kResolution{"Resolution", 0, 0,
                                        static_cast<int32_t>(std::size(tolvix::k3gpSizes)) - 1};
inline constexpr TextKey kResolutionT{"ResolutionT", "320x240"};
// Kbps, as typed.
inline constexpr TextKey kBitRate{"BitRate", "128"};
// The size limit new tasks get, in bytes ("": none), chosen among the
// bit-rate list's "at most" entries.
inline constexpr TextKey kMaxSize{"MaxSize", ""};
// 1: new tasks keep the source's picture shape.
inline constexpr IntegerKey kKeepAspect{"KeepAspect", 0, 0, 1};
// 1: with KeepAspect, a portrait picture given a landscape size (or the
// other way round) is written at the size turned (TOLVIX_OPT_TURN_SIZE).
inline constexpr IntegerKey kTurnSize{"TurnSize", 0, 0, 1};
// Conversions at once; 0 lifts the limit. The default, one a core, is known
// only when the window runs: kMaxRunningCores stands for it.
inline constexpr int32_t kMaxRunningCores = -1;
inline constexpr IntegerKey kMaxRunning{"MaxRunning", kMaxRunningCores, 0, 1024};
// 1: new tasks burn in the subtitles found beside their source (or its own
// text subtitles).
inline constexpr IntegerKey kBurnSubtitles{"BurnSubtitles", 0, 0, 1};

inline constexpr const char* kKeys[] = {kDestDir.name,     kType.name,        kResolution.name,
                                        kResolutionT.name, kBitRate.name,     kKeepAspect.name,
                                        kTurnSize.name,    kMaxRunning.name,
                                        kBurnSubtitles.name, kMaxSize.name};

// The key's value, or `fallback` when it is absent, no number, or out of
// range.
inline int32_t Read(const IniFile& ini, const IntegerKey& key, int32_t fallback) {
  const int32_t value = ini.ReadInteger(kSection, key.name, fallback);
  return value < key.lowest || value > key.highest ? fallback : value;
}
inline int32_t Read(const IniFile& ini, const IntegerKey& key) { return Read(ini, key, key.fallback); }

inline std::string Read(const IniFile& ini, const TextKey& key, const std::string& fallback) {
  return ini.ReadString(kSection, key.name, fallback);
}
inline std::string Read(const IniFile& ini, const TextKey& key) { return Read(ini, key, key.fallback); }

inline void Write(IniFile& ini, const IntegerKey& key, int32_t value) {
  ini.WriteInteger(kSection, key.name, value);
}
inline void Write(IniFile& ini, const TextKey& key, const std::string& value) {
  ini.WriteString(kSection, key.name, value);
}

}  // namespace windowsettings
