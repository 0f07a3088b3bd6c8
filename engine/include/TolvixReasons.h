// SPDX-License-Identifier: GPL-3.0-or-later
// TolvixReasons.h - the engine's failure reasons and their stable codes, in
// one table: each code with the English words of its log line, whose
// conversions (%s, %d, %.1f, ...) stand for the reason's details.
//
// The engine gives the code of a reason (TolvixLastErrorCode); a front end
// that shows reasons in another language matches the line against the table
// to find its code and its details. Codes are never reused or renumbered; a
// reason that is not in the table has code 0 and is shown as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvix {

struct ReasonPattern {
  int32_t code;
  const char* words;  // printf-style, as the engine writes the line
};

// More specific lines before the general ones of the same beginning: the
// first line that matches gives the code.
inline constexpr ReasonPattern kReasonPatterns[] = {
    // The request and the engine itself.
    {1, "Cancelled"},
    {1, "cancelled before it started"},
    {2, "Out of memory"},
    {3, "Out of memory while opening the %s encoder"},
    {4, "Out of memory while encoding %s"},
    {5, "Out of memory while %s"},
    {6, "Stopped: out of memory or an internal error"},
    {7, "No task was given"},
    {8, "No file was given"},
    {9, "The conversion options are of a version this engine does not know"},
    {10, "The conversion options ask for something this engine cannot do"},
    {11, "Cannot start the decode thread: the system has no thread to give"},
    {12, "The conversion failed"},
    {13, "Cannot start the audio thread: the system has no thread to give"},
    {14, "The audio conversion stopped early"},
    // The source.
    {20, "Source %s is not a regular file but %s"},
    {21, "Cannot open source %s: %s"},
    {22, "Source %s holds more than %lld MB before its first picture or sound (attachments?): "
         "refused"},
    {23, "Source %s has %u streams: more than %u"},
    {24, "Source %s has pictures of no size the decoders take (larger than %dx%d, or damaged)"},
    {25, "Source %s has pictures of %dx%d: larger than %dx%d"},
    {26, "Source %s has pictures of %dx%d (%s) of %lld MB each: more than %lld MB"},
    {27, "Source %s is a %s file, which reads other files or addresses: refused"},
    {28, "Cannot read the streams of source %s: %s"},
    {29, "Source %s has no streams"},
    {30, "Source %s has no video and no audio"},
    {31, "Reading the source failed at %.1f s of its %.1f s: %s"},
    {32, "Reading the source failed at %.1f s: %s"},
    {33, "The source ends at %.1f s of its %.1f s"},
    {34, "No decoder for stream #%d (%s)"},
    {35, "Cannot open the %s decoder: %s"},
    {36, "Decoding the source failed: %s"},
    {37, "No picture and no sound could be read from the source"},
    // The destination.
    {50, "Cannot create %s: it names a folder, not a file"},
    {51, "Cannot create %s: %s"},
    {52, "Cannot write %s: it is a link, and a conversion writes only a file of its own"},
    {53, "Cannot write %s: it is %s, not a regular file"},
    {54, "Cannot write %s: it already holds data"},
    {55, "Cannot write %s: it has another name (a hard link)"},
    {56, "Finishing %s failed: %s"},
    {57, "Cannot finish %s: another file took its name meanwhile"},
    {58, "Cannot finish %s: %s"},
    {59, "Writing to %s failed: %s"},
    {60, "Cannot write the header of %s: %s"},
    // The conversion.
    {70, "No container format for the name %s"},
    {71, "The %s format of %s does not take both video and audio"},
    {72, "The %s format of %s writes other files besides it: refused"},
    {73, "Cannot convert audio of %d Hz: more than %d Hz"},
    {74, "Cannot convert audio of %d Hz: less than %d Hz"},
    {75, "Cannot convert audio of %d Hz, %d channels: %s"},
    {76, "Cannot scale pictures of %dx%d (%s)"},
    {77, "No %s encoder in this media library"},
    {78, "Cannot open the %s encoder: %s"},
    {79, "Cannot describe the %s stream: %s"},
    {80, "The %s encoder failed: %s"},
    {81, "The picture at %.3f s would be repeated for %.1f s: more than %lld s in a row"},
    {82, "The output would run longer than %.1f s, twice the source's %.1f s and a minute: its "
         "timestamps do not hold together"},
    {83, "Cannot set up the tone mapping of %s pictures: %s"},
    {84, "Cannot convert pictures from %s to %s: %s"},
    // The part of the clip converted.
    {90, "The start and the end of the part to convert must be times from 0 s on"},
    {91, "The end at %.3f s is not after the start at %.3f s"},
    {92, "The start at %.3f s lies past the end of the clip at %.3f s"},
    {93, "The source ends at %.1f s, before the end of the part to convert at %.1f s"},
    {94, "Nothing of the source lies after the start at %.3f s"},
    // A picture of the source.
    {100, "A source picture is asked for of %dx%d, or without room: sides from 1 to %d"},
    {101, "Source %s has no pictures"},
    {102, "No picture could be read from source %s"},
    {103, "A picture of %dx%d takes %d bytes: the room given holds %d"},
    {104, "Cannot convert pictures of %dx%d (%s) to RGB"},
    {105, "Cannot convert the picture to RGB: %s"},
    // Subtitles.
    {110, "Cannot burn in the subtitle file %s: %s"},
    {111, "No subtitle file was named"},
    {112, "The subtitle size %.1f %% is outside %.0f %% to %.0f %% of the picture height"},
    {113, "Unknown subtitle mode %d"},
    {114, "Subtitles cannot be drawn on pictures of %s"},
    {115, "The subtitle renderer cannot start (no font library?)"},
    // A size limit (TolvixOptions.maxBytes).
    {120, "The limit of %s is too small: the sound alone takes %s; needs at least %s at %s; "
         "choose a shorter clip"},
    {121, "The limit of %s is too small for %d s of video; needs at least %s at %s; choose a "
         "smaller picture or a shorter clip"},
    {122, "The file would be larger than the limit of %lld bytes even at %lld b/s; choose a "
         "smaller picture or a larger limit"},
};

namespace reasons_detail {

// Longer lines are not matched: a path can make the search grow with the
// square of the line's length.
inline constexpr size_t kLongestMatched = 4096;

inline bool NumberChar(char c, bool fraction) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || (fraction && c == '.');
}

// Matches words[wi..] against line[li..], filling fields; `dead` remembers
// (wi, li) pairs already known not to match.
inline bool Match(std::string_view words, size_t wi, std::string_view line, size_t li,
                  std::vector<std::string>& fields, std::vector<char>& dead) {
  const size_t width = line.size() + 1;
  for (;;) {
    if (dead[wi * width + li]) return false;
    if (wi == words.size()) return li == line.size();
    if (words[wi] != '%' || (wi + 1 < words.size() && words[wi + 1] == '%')) {
      const char want = words[wi];
      wi += want == '%' ? 2 : 1;
      if (li >= line.size() || line[li] != want) return false;
      ++li;
      continue;
    }
    // A conversion: flags, width and precision, length, then its letter.
    size_t end = wi + 1;
    while (end < words.size() && std::string_view("0123456789.-+ #lhzjt").find(words[end]) !=
                                     std::string_view::npos)
      ++end;
    if (end >= words.size()) return false;
    const char letter = words[end];
    const bool text = letter == 's';
    const bool fraction = letter == 'f' || letter == 'g' || letter == 'e';
    const size_t next = end + 1;
    // The longest text first: a path may hold ": ", the system's message
    // that follows it does not.
    size_t longest = line.size();
    if (!text) {
      longest = li;
      while (longest < line.size() && NumberChar(line[longest], fraction)) ++longest;
    }
    const size_t shortest = text ? li : li + 1;  // a number has a digit at least
    for (size_t stop = longest + 1; stop-- > shortest;) {
      fields.emplace_back(line.substr(li, stop - li));
      if (Match(words, next, line, stop, fields, dead)) return true;
      fields.pop_back();
    }
    dead[wi * width + li] = 1;
    return false;
  }
}

}  // namespace reasons_detail

// True when `line` is what `words` writes; `fields` gets each conversion's
// text, in order.
inline bool MatchReason(std::string_view words, std::string_view line,
                        std::vector<std::string>* fields = nullptr) {
  if (line.size() > reasons_detail::kLongestMatched) return false;
  std::vector<std::string> found;
  std::vector<char> dead((words.size() + 1) * (line.size() + 1), 0);
  if (!reasons_detail::Match(words, 0, line, 0, found, dead)) return false;
  if (fields) *fields = std::move(found);
  return true;
}

// The code of an engine reason, 0 for a line not in the table; `fields`
// gets its details.
inline int32_t ReasonCode(std::string_view line, std::vector<std::string>* fields = nullptr) {
  for (const ReasonPattern& p : kReasonPatterns)
    if (MatchReason(p.words, line, fields)) return p.code;
  if (fields) fields->clear();
  return 0;
}

}  // namespace tolvix
