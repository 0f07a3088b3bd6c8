// SPDX-License-Identifier: GPL-3.0-or-later
// Language.cpp - the interface language of both programs.
#include "Language.h"

#include <cstdlib>
#include <string>

namespace {

bool IsEnglish(const std::string& locale) {
  // "en", "en_US.UTF-8", "en.UTF-8", "en@quot": the language is what precedes
  // the territory, codeset and modifier.
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  return language == "en";
}

}  // namespace

bool InterfaceIsEnglish() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
    return false;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    const std::string languages = list;
    return IsEnglish(languages.substr(0, languages.find(':')));
  }
  return IsEnglish(locale);
}
