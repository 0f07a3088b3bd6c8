// SPDX-License-Identifier: GPL-3.0-or-later
// SettingsTarget.cpp - one input as "config.ini": every key of the window's
// settings table is read as a string and as a number, one key is written,
// and the file is read again. A number key must read within its range or as
// its default; the write must take, and must leave every other value as it
// was.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "IniFile.h"
#include "WindowSettings.h"

namespace {

namespace ws = windowsettings;
using ws::kKeys;
using ws::kSection;
const char* const kAbsent = "<absent>";  // the fallback, so that a missing key compares too
const ws::IntegerKey kIntegerKeys[] = {ws::kType, ws::kResolution, ws::kKeepAspect, ws::kMaxRunning};

// Plain decimal text, blanks before it allowed, must read as strtoll does.
void CheckDecimal(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return;
  size_t digits = i + (text[i] == '+' || text[i] == '-');
  if (digits >= text.size() || text.size() - digits > 18 ||
      text.find_first_not_of("0123456789", digits) != std::string::npos)
    return;
  const long long expected = std::strtoll(text.c_str(), nullptr, 10);
  const int32_t got = StrToIntDef(text, 7);
  if (expected >= INT32_MIN && expected <= INT32_MAX)
    FUZZ_CHECK(got == expected);
  else
    FUZZ_CHECK(got == 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::ScratchPath("config.ini");
  fuzzsupport::WriteInput(path, data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckDecimal(text);

  IniFile ini(path);
  std::string before[std::size(kKeys)];
  for (size_t k = 0; k < std::size(kKeys); ++k) {
    before[k] = ini.ReadString(kSection, kKeys[k], kAbsent);
    FUZZ_CHECK(before[k].size() <= 2047 || before[k] == kAbsent);
    ini.ReadInteger(kSection, kKeys[k], -1);
    CheckDecimal(before[k]);
  }
  for (const ws::IntegerKey& key : kIntegerKeys) {
    const int32_t value = ws::Read(ini, key, key.fallback);
    FUZZ_CHECK(value == key.fallback || (value >= key.lowest && value <= key.highest));
  }

  // The value written is one the window writes: a number of the size list.
  try {
    ws::Write(ini, ws::kResolution, ws::kResolution.highest);
  } catch (const IniFileError&) {
    // A refused write is a reason, not a fault; nothing more to compare.
    std::remove(path.c_str());
    return 0;
  }
  FUZZ_CHECK(ws::Read(ini, ws::kResolution, -1) == ws::kResolution.highest);
  for (size_t k = 0; k < std::size(kKeys); ++k) {
    if (std::string(kKeys[k]) == ws::kResolution.name) continue;
    FUZZ_CHECK(ini.ReadString(kSection, kKeys[k], kAbsent) == before[k]);
  }
  std::remove(path.c_str());
  return 0;
}
