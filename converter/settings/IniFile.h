// SPDX-License-Identifier: GPL-3.0-or-later
// IniFile.h - the settings file reader and writer of the converter window.
//
// Every read opens the file anew, every write goes to the file at once, and a
// write changes only the one "key=value" line it is about, so other sections,
// other keys, comments and the line-end style stay as they were.
// Values are byte strings in the locale's codeset; nothing is escaped. A file
// that is not a regular file, or is larger than 1 MiB, reads as absent and is
// never written.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A write that the system refused; the message is "Unable to write to <path>".
class IniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole text as a 32-bit integer: blanks before it allowed, an optional
// sign, decimal digits, or hexadecimal after "$" or "0x"/"0X". Anything else,
// or a value out of range, gives `fallback`.
int32_t StrToIntDef(const std::string& text, int32_t fallback);

class IniFile {
 public:
  explicit IniFile(std::string path);

  const std::string& FileName() const { return path_; }

  // The value of section/key (names compared without regard to case, blanks
  // around names and values dropped, one pair of enclosing quotes removed),
  // at most 2047 bytes; `fallback` only when the key is absent. A key present
  // with an empty value reads as "".
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Decimal, or hexadecimal when the value begins with "0x"/"0X"; an empty or
  // non-numeric value gives `fallback`.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t fallback) const;

  // Throw IniFileError when the file cannot be written, or is there but is no
  // settings file (see above).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);

 private:
  std::string path_;
};
