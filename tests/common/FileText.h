// FileText.h - a whole file read into a string or written from one, byte for
// byte, for the suites that make small fixtures or read back what a program
// wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testfiles {

// The file's bytes; "" when it cannot be read (a file a program never wrote
// reads as empty, which the caller's check then reports).
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file with `bytes`. A fixture that could not be written would
// make the test that needs it fail for the wrong reason, so it throws.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testfiles
