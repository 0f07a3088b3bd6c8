// SPDX-License-Identifier: GPL-3.0-or-later
// CliOptions.cpp - parsing and checking the command line of tolvix-cli.
#include "CliOptions.h"

#include <getopt.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ProgramFolder.h"
#include "ClipTime.h"
#include "QuorvidConfig.h"
#include "SizeLimits.h"
#include "TolvixProfiles.h"
#include "VideoFiles.h"

namespace {

using tolvix::kFormats;

// Options without a short form get values past the range of characters.
enum : int {
  // This must stay the lowest of these values: IsLongOptionError takes an optopt of kOptFrom or
  // more as a long option, so an entry placed below it would be named wrongly in error messages.
  kOptFrom = 256,
  kOptKeepAspect,
  kOptStretch,
  kOptProgress,
  kOptStart,
  kOptEnd,
  kOptSubtitles,
  kOptSubCharset,
  kOptSubSize,
  kOptSubRestyle,
  kOptNoTurn,
  kOptMaxSize,
  kOptDryRun
};

// The null flag field makes getopt_long return the last field, so "--format" and "-f" reach the
// same case in ParseCliOptions. The row of zeros ends the table and must stay last. A new option
// needs a row here and a case in that switch, and a short letter also needs its place in
// kShortOptions. getopt_long accepts unique abbreviations too, so a new name can make a shortened
// form that used to work ambiguous.
const option kLongOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"size", required_argument, nullptr, 's'},
    {"bitrate", required_argument, nullptr, 'b'},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, 'r'},
    {"from", required_argument, nullptr, kOptFrom},
    {"keep-aspect", no_argument, nullptr, kOptKeepAspect},
    {"stretch", no_argument, nullptr, kOptStretch},
    {"no-turn", no_argument, nullptr, kOptNoTurn},
    {"progress", required_argument, nullptr, kOptProgress},
    {"start", required_argument, nullptr, kOptStart},
    {"end", required_argument, nullptr, kOptEnd},
    {"subtitles", required_argument, nullptr, kOptSubtitles},
    {"sub-charset", required_argument, nullptr, kOptSubCharset},
    {"sub-size", required_argument, nullptr, kOptSubSize},
    {"sub-restyle", no_argument, nullptr, kOptSubRestyle},
    {"max-size", required_argument, nullptr, kOptMaxSize},
    {"dry-run", no_argument, nullptr, kOptDryRun},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// The leading ':' makes a missing value come back as ':' instead of a
// message of getopt's own.
const char kShortOptions[] = ":f:s:b:o:j:rhV";

// A whole decimal number in [lo, hi] and nothing else (no sign, no blanks).
bool ParseBounded(const std::string& text, long lo, long hi, int* out) {
  // Ten digits are enough for INT32_MAX, the largest bound used here, and cannot overflow a 64-bit
  // long. Leading zeros count toward the ten.
  if (text.empty() || text.size() > 10) return false;
  // strtol alone would skip leading blanks, take a sign and stop quietly at the first other
  // character, so "12x" would pass as 12.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  long v = std::strtol(text.c_str(), nullptr, 10);
  // A refused value leaves *out as it was, so a caller may pass a field that already holds its
  // default.
  if (v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// "3gp, mp4 or hd"
std::string FormatNames() {
  std::string names;
  for (int f = 0; f < tolvix::kFormatCount; ++f) {
    // The separator goes in front of each name but the first, and the last name gets " or ". Three
    // names build up as "3gp", then "3gp, mp4", then "3gp, mp4 or hd".
    if (f > 0) names += f + 1 == tolvix::kFormatCount ? " or " : ", ";
    names += kFormats[f].name;
  }
  return names;
}

// How the option that getopt stopped at was written, for the message. A long
// option is the argument just passed; a short one may sit inside a group.
std::string OptionAsWritten(char** argv, bool longForm) {
  // For a letter inside a group, such as the x of "-rx", optopt names just the letter at fault,
  // and the message shows "-x".
  if (!longForm) return std::string("-") + static_cast<char>(optopt);
  // getopt has already moved optind past the long option, hence the step back by one.
  // "--recursive=yes" is cut to "--recursive"; without a '=' find returns npos and substr keeps
  // the whole argument.
  std::string arg = argv[optind - 1];
  return arg.substr(0, arg.find('='));
}

// Whether getopt's '?' came from a long option: one it does not know
// (optopt 0), or one of ours that was given a value it does not take. A short
// option of ours never comes back as '?'.
bool IsLongOptionError() {
  // The test for 0 relies on ParseCliOptions clearing optopt before every getopt_long call.
  if (optopt == 0 || optopt >= kOptFrom) return true;
  // The + 1 steps over the leading ':' of the list. "--recursive=yes" leaves 'r' in optopt, which
  // is in the list, so the error came from a long option; "-x" leaves 'x', which is not, so it was
  // a short one.
  return std::strchr(kShortOptions + 1, optopt) != nullptr;
}

// The platform limits: the table installed beside the program, with the
// user's own on top.
std::vector<quorvid::SizeLimit> PlatformLimits() { return quorvid::LoadSizeLimits(GetAppDir()); }

// "discord, whatsapp or email"
std::string LimitNames(const std::vector<quorvid::SizeLimit>& limits) {
  std::string names;
  for (size_t i = 0; i < limits.size(); ++i) {
    // Same joining rule as in FormatNames. An empty table gives an empty string, which
    // ParseMaxSize leaves out of its message.
    if (i > 0) names += i + 1 == limits.size() ? " or " : ", ";
    names += limits[i].name;
  }
  return names;
}

// Reads a size first and looks for a platform name second, so the limit tables are loaded just for
// values that are not sizes, and a platform whose name also reads as a size cannot be chosen by
// that name. Names must match exactly, letter case included. On failure *error holds the whole
// message, ready for ParseCliOptions to return.
bool ParseMaxSize(const std::string& value, int64_t* bytes, std::string* error) {
  if (quorvid::ParseByteSize(value, bytes)) return true;
  const std::vector<quorvid::SizeLimit> limits = PlatformLimits();
  for (const quorvid::SizeLimit& limit : limits)
    if (limit.name == value) {
      *bytes = limit.bytes;
      return true;
    }
  *error = "--max-size must be a size such as 8000000, 10M or 10MiB";
  // With limits listed the message reads "... 10M or 10MiB, or discord, whatsapp or email; not
  // 'x'"; with none, the part about names is dropped.
  if (!limits.empty()) *error += ", or " + LimitNames(limits);
  *error += "; not '" + value + "'";
  return false;
}

// A share of the picture height in percent, with at most one decimal
// ("8", "7.5"), as thousandths.
bool ParsePercent(const std::string& text, int* thousandths) {
  // "7.5" splits into "7" and "5" and gives 7 * 10 + 5 = 75; "8" has no dot, takes "0" as its
  // tenth and gives 80. "7.", ".5" and "7.25" are refused, because the whole part must not be
  // empty and the tenth must be exactly one digit. The range allowed for subtitles is narrower
  // than what passes here and is checked by the caller.
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string tenth = dot == std::string::npos ? "0" : text.substr(dot + 1);
  int w = 0, t = 0;
  if (!ParseBounded(whole, 0, 100, &w) || tenth.size() != 1 || !ParseBounded(tenth, 0, 9, &t))
    return false;
  *thousandths = w * 10 + t;
  return true;
}

// The subtitle choices, once every option is read; empty or the message.
std::string CheckSubtitles(CliOptions& o, bool charsetGiven, bool sizeGiven, bool restyleGiven) {
  // This runs after the option loop so that "--sub-size 8 --subtitles auto" works in either order.
  // The three flags tell that an option was typed, which the fields cannot show because they hold
  // defaults from the start.
  TolvixOptions& options = o.jobOptions;
  // Both a missing --subtitles and an explicit "--subtitles off" end up here. The first misplaced
  // option in this fixed order is the one reported, whatever the order on the command line.
  if (options.subtitleMode == TOLVIX_SUBTITLES_OFF) {
    if (charsetGiven) return "--sub-charset needs --subtitles auto or --subtitles FILE";
    if (sizeGiven) return "--sub-size needs --subtitles auto or --subtitles FILE";
    if (restyleGiven) return "--sub-restyle needs --subtitles auto or --subtitles FILE";
    return "";
  }
  // In auto mode there is no path to test yet, since the subtitles are looked for beside each
  // source.
  if (options.subtitleMode == TOLVIX_SUBTITLES_FILE) {
    // stat follows links, so a link to a regular file is accepted, while a folder or a pipe is
    // refused. Testing now stops a wrong path before any conversion begins.
    struct stat info {};
    const char* file = options.subtitleFile;
    if (stat(file, &info) != 0) return std::string("--subtitles ") + file + ": no such file";
    if (!S_ISREG(info.st_mode)) return std::string("--subtitles ") + file + ": not a file";
  }
  return "";
}

}  // namespace

// Works in two stages: the loop reads the options one by one, then the checks that depend on
// several options run on the result. Everything is collected in a local CliOptions that is moved
// to *out on success, so after a failure *out is unchanged. getopt keeps its position in global
// variables, so two threads must not parse at the same time.
bool ParseCliOptions(int argc, char** argv, CliOptions* out, std::string* error) {
  CliOptions o;
  // These keep the words as typed, both for checks put off until after the loop and for quoting in
  // messages.
  std::string sizeText, bitRateText, startText, endText;
  // Separate flags are needed because an empty text is not the same as no option: --size "" has to
  // be refused rather than replaced by the format's default.
  bool sizeGiven = false, bitRateGiven = false;
  bool subCharsetGiven = false, subSizeGiven = false, subRestyleGiven = false;

  // Keeps getopt from printing messages itself; errors leave through *error instead.
  opterr = 0;
  optind = 0;  // a full restart of getopt's scan
  for (;;) {
    // getopt does not clear optopt on success, so without this an old value could be taken for
    // part of the current error.
    optopt = 0;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    // optarg is null for options that take no value, and a std::string must not be built from a
    // null pointer.
    const std::string value = optarg ? optarg : "";
    switch (c) {
      case 'f': {
        int found = -1;
        for (int f = 0; f < tolvix::kFormatCount; ++f)
          if (value == kFormats[f].name) found = f;
        if (found < 0) {
          *error = "--format must be " + FormatNames() + ", not '" + value + "'";
          return false;
        }
        // The index into kFormats is itself the format's type number, and the size and bit rate
        // defaults are looked up with it after the loop. If --format is repeated, the last one
        // counts.
        o.formatType = found;
        break;
      }
      case 's':
        sizeText = value;
        sizeGiven = true;
        break;
      case 'b':
        bitRateText = value;
        bitRateGiven = true;
        break;
      case 'o':
        // Whether the folder exists is not tested at this point.
        if (value.empty()) {
          *error = "--output needs a folder";
          return false;
        }
        o.outputDir = value;
        break;
      case 'j':
        if (value == "auto") {
          // 0 stands for an automatic count. A typed "0" is refused by the lower bound of 1, so
          // the special value can be asked for only by the word auto.
          o.jobs = 0;
        } else if (!ParseBounded(value, 1, kMaxJobs, &o.jobs)) {
          *error = "--jobs must be auto or a whole number from 1 to " + std::to_string(kMaxJobs) +
                   ", not '" + value + "'";
          return false;
        }
        break;
      case 'r':
        o.recursive = true;
        break;
      case kOptFrom:
        // An empty fromFile means that no list was given, both in the check for input files below
        // and in OpenSourceList, so an empty value would otherwise be ignored without a word.
        if (value.empty()) {
          *error = "--from needs a file (or - for standard input)";
          return false;
        }
        o.fromFile = value;
        break;
      case kOptKeepAspect:
        o.keepAspect = true;
        break;
      case kOptStretch:
        // --keep-aspect and --stretch set the same field, so the later of the two wins.
        o.keepAspect = false;
        break;
      case kOptNoTurn:
        // Clears the bit that DefaultCliJobOptions sets. No option sets it again, so the position
        // of --no-turn does not matter.
        o.jobOptions.flags &= ~TOLVIX_OPT_TURN_SIZE;
        break;
      case kOptProgress:
        if (value == "auto") {
          o.progress = ProgressMode::kAuto;
        } else if (value == "plain") {
          o.progress = ProgressMode::kPlain;
        } else if (value == "json") {
          o.progress = ProgressMode::kJson;
        } else {
          *error = "--progress must be auto, plain or json, not '" + value + "'";
          return false;
        }
        break;
      case kOptMaxSize:
        if (!ParseMaxSize(value, &o.jobOptions.maxBytes, error)) return false;
        break;
      case kOptDryRun:
        o.dryRun = true;
        break;
      case kOptStart:
      case kOptEnd: {
        double seconds = 0;
        if (!quorvid::ParseClipTime(value, &seconds)) {
          *error = std::string(c == kOptStart ? "--start" : "--end") +
                   " must be seconds (75.5) or hh:mm:ss.ms (0:01:15.5), not '" + value + "'";
          return false;
        }
        if (c == kOptStart) {
          o.jobOptions.startSeconds = seconds;
          startText = value;
        } else {
          o.jobOptions.endSeconds = seconds;
          // Kept because endSeconds alone cannot show whether --end was typed: 0 there means up to
          // the clip's own end. With the text, "--end 0" is recognised and refused below as not
          // after the start.
          endText = value;
        }
        break;
      }
      case kOptSubtitles:
        // Each --subtitles replaces the mode chosen by an earlier one. A path stored before a
        // later "off" or "auto" stays in subtitleFile, but CheckSubtitles reads it in file mode
        // alone.
        if (value == "off") {
          o.jobOptions.subtitleMode = TOLVIX_SUBTITLES_OFF;
        } else if (value == "auto") {
          o.jobOptions.subtitleMode = TOLVIX_SUBTITLES_AUTO;
        } else if (value.empty()) {
          *error = "--subtitles must be auto, off or a subtitle file";
          return false;
        } else if (value.size() > TOLVIX_MAX_PATH) {
          *error = "--subtitles: the path is longer than " + std::to_string(TOLVIX_MAX_PATH) +
                   " bytes";
          return false;
        } else {
          o.jobOptions.subtitleMode = TOLVIX_SUBTITLES_FILE;
          // memcpy brings no NUL with it, so the zeros end the string and also remove the tail of
          // a longer path from an earlier --subtitles. This relies on the field being larger than
          // TOLVIX_MAX_PATH, as CheckSubtitles reads it as a C string.
          std::memset(o.jobOptions.subtitleFile, 0, sizeof o.jobOptions.subtitleFile);
          std::memcpy(o.jobOptions.subtitleFile, value.data(), value.size());
        }
        break;
      case kOptSubCharset: {
        // Opening a converter to UTF-8 is the test of whether the encoding is known. Empty names
        // are turned away first, since glibc would read one as the locale's encoding, and so are
        // names that would leave no room for the NUL in the field. All three cases meet in the
        // same (iconv_t)-1 and share one message.
        iconv_t cd = value.empty() || value.size() >= sizeof o.jobOptions.subtitleCharset
                         ? reinterpret_cast<iconv_t>(-1)
                         : iconv_open("UTF-8", value.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) {
          *error = "--sub-charset: '" + value + "' is not a text encoding this system knows " +
                   "(try UTF-8, GB18030, BIG5, SHIFT_JIS, UTF-16LE or WINDOWS-1252)";
          return false;
        }
        // The converter served as a test; just the name is kept in the options.
        iconv_close(cd);
        std::memset(o.jobOptions.subtitleCharset, 0, sizeof o.jobOptions.subtitleCharset);
        std::memcpy(o.jobOptions.subtitleCharset, value.data(), value.size());
        subCharsetGiven = true;
        break;
      }
      case kOptSubSize: {
        // Counted in thousandths of the picture height, as are the two limits it is compared with.
        int size = 0;
        if (!ParsePercent(value, &size) || size < TOLVIX_SUBTITLE_SIZE_MIN ||
            size > TOLVIX_SUBTITLE_SIZE_MAX) {
          // Dividing by 10.0 turns thousandths back into percent, and %g drops a needless decimal:
          // 30 prints as 3, and 75 as 7.5.
          char range[64];
          std::snprintf(range, sizeof range, "%g to %g", TOLVIX_SUBTITLE_SIZE_MIN / 10.0,
                        TOLVIX_SUBTITLE_SIZE_MAX / 10.0);
          *error = std::string("--sub-size must be a percentage of the picture height from ") +
                   range + ", not '" + value + "'";
          return false;
        }
        o.jobOptions.subtitleSize = size;
        subSizeGiven = true;
        break;
      }
      case kOptSubRestyle:
        o.jobOptions.flags |= TOLVIX_OPT_SUBTITLE_RESTYLE;
        subRestyleGiven = true;
        break;
      case 'h':
        // The loop goes on after -h and -V, so an error found while reading a later option, such
        // as "-h --jobs 0", still fails.
        o.help = true;
        break;
      case 'V':
        o.version = true;
        break;
      // In "-rf" at the end of the line the last argument does not start with "--", so optopt
      // supplies the name and the message says "-f needs a value".
      case ':': {
        // The option without its value is the last argument.
        const bool longForm = std::strncmp(argv[optind - 1], "--", 2) == 0;
        *error = OptionAsWritten(argv, longForm) + " needs a value (see --help)";
        return false;
      }
      default:  // '?'
        // Three cases meet here. "--recursive=yes" has a nonzero optopt and is told that it takes
        // no value; "--foo=1" has optopt 0 and is reported as unknown option '--foo'; "-x" is
        // reported as '-x'.
        if (IsLongOptionError() && optopt != 0)
          *error = OptionAsWritten(argv, true) + " takes no value (see --help)";
        else
          *error =
              "unknown option '" + OptionAsWritten(argv, IsLongOptionError()) + "' (see --help)";
        return false;
    }
  }
  // By now GNU getopt_long has moved the arguments that are not options to the end of argv, in
  // their given order, so files may stand between options.
  for (int i = optind; i < argc; ++i) o.files.push_back(argv[i]);
  // Returning here lets --help and --version work without input files. Size, bit rate and the
  // other late checks are skipped, and width, height and bitRateKbps may still be 0.
  if (o.help || o.version) {
    *out = std::move(o);
    return true;
  }

  // Size and bit rate are checked once the format is known, whatever the
  // order of the options.
  const tolvix::FormatInfo& format = kFormats[o.formatType];
  if (sizeGiven) {
    tolvix::PictureSize size{};
    if (!tolvix::ParseSizeText(sizeText, &size)) {
      *error = "--size must be WIDTHxHEIGHT with whole numbers, not '" + sizeText + "'";
      return false;
    }
    o.width = size.width;
    o.height = size.height;
  } else {
    o.width = format.size.width;
    o.height = format.size.height;
  }
  // A size can be well formed and still not suit the format, as 3gp takes only certain sizes. That
  // is why the format has to be settled first.
  const std::string sizeProblem = tolvix::SizeProblem(o.formatType, o.width, o.height);
  if (!sizeProblem.empty()) {
    *error = "--size " + sizeText + ": " + sizeProblem;
    return false;
  }
  if (bitRateGiven) {
    // The lower bound of 0 checks the form alone: "0" gets through, and BitRateProblem decides
    // which rates are acceptable.
    if (!ParseBounded(bitRateText, 0, INT32_MAX, &o.bitRateKbps)) {
      *error = "--bitrate must be a whole number of Kbps, not '" + bitRateText + "'";
      return false;
    }
    const std::string bitRateProblem = tolvix::BitRateProblem(o.bitRateKbps);
    if (!bitRateProblem.empty()) {
      *error = "--bitrate " + bitRateText + ": " + bitRateProblem;
      return false;
    }
  } else {
    o.bitRateKbps = format.bitRateKbps;
  }
  // Where the clip ends is each file's own; an end before the start is
  // wrong for every file.
  if (!endText.empty() && o.jobOptions.endSeconds <= o.jobOptions.startSeconds) {
    *error = "--end " + endText + " is not after --start " + (startText.empty() ? "0" : startText);
    return false;
  }
  // Must follow the loop, since it needs the final subtitle mode and path.
  const std::string subtitleProblem =
      CheckSubtitles(o, subCharsetGiven, subSizeGiven, subRestyleGiven);
  if (!subtitleProblem.empty()) {
    *error = subtitleProblem;
    return false;
  }
  // Either source of input is enough. The list is not opened here, so an unreadable one shows up
  // later, in OpenSourceList.
  if (o.files.empty() && o.fromFile.empty()) {
    *error = "no input files (see --help)";
    return false;
  }
  *out = std::move(o);
  return true;
}

namespace {

// Words joined by ", ", broken into lines that start with `indent` spaces and
// stay within 79 columns.
std::string Wrapped(const std::vector<std::string>& words, size_t indent) {
  // `line` is the line being filled, without its indent; `text` holds the finished lines and the
  // indent of the current one. An empty word list gives just the indent and a newline.
  std::string text = std::string(indent, ' '), line;
  for (size_t i = 0; i < words.size(); ++i) {
    // The comma is joined to the word before measuring, so it counts toward the width.
    std::string word = words[i] + (i + 1 < words.size() ? "," : "");
    // The 1 is the blank before the word. With an indent of 27 and 40 characters in the line, a
    // word of 11 makes 79 and fits, while one of 12 starts a new line. A word too wide for any
    // line gets one to itself, because an empty line is not broken again.
    if (!line.empty() && indent + line.size() + 1 + word.size() > 79) {
      text += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return text + line + "\n";
}

}  // namespace

std::string HelpText() {
  // Runs parallel to kFormats and is indexed by the same f, so a new format needs an entry here at
  // the same position, or the loop reads past the end. The -f line of the text below also names
  // its three formats one by one.
  const char* codecs[] = {"H.263 + AMR-NB", "MPEG-4 Part 2 + AAC", "H.264 + AAC"};
  std::string formats;
  for (int f = 0; f < tolvix::kFormatCount; ++f) {
    const tolvix::FormatInfo& d = kFormats[f];
    char line[256];
    // "%29s" with an empty string prints 29 blanks, which sets the column. The temporary string
    // from SizeText lives until the call is over, so its c_str() stays valid.
    std::snprintf(line, sizeof line,
                  "%29s%-4s %s %d Hz mono, %d fps, %s\n"
                  "%29s     default size %s, default bit rate %d\n",
                  "", d.name, codecs[f], d.sampleRate, d.frameRate, d.extension, "",
                  tolvix::SizeText(d.size).c_str(), d.bitRateKbps);
    formats += line;
  }
  std::vector<std::string> extensions;
  for (const char* ext : kVideoExtensions) {
    std::string lower = std::string(".") + ext;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    extensions.push_back(lower);
  }

  // Read from the same tables as ParseMaxSize uses, so the help lists the names that --max-size
  // accepts, the user's own included.
  std::vector<std::string> limitWords;
  for (const quorvid::SizeLimit& limit : PlatformLimits())
    limitWords.push_back(limit.name + " (" + quorvid::ByteSizeText(limit.bytes) + ")");
  std::string limits = limitWords.empty() ? std::string(27, ' ') + "(none are listed)\n"
                                                : Wrapped(limitWords, 27);
  // Wrapped ends its text with a newline, so the semicolon goes in just before that last character
  // and the sentence runs on in the next help line.
  if (!limitWords.empty()) limits.insert(limits.size() - 1, ";");
  const std::string userLimits = quorvid::UserSizeLimitsPath();

  // Raw string pieces are printed as they stand, so backslashes, blanks and line breaks inside
  // them are output. Several limits are typed into this text and do not follow the code: the 64 of
  // --jobs is kMaxJobs, the 4096 of --from comes from the constants in Inputs.cpp, and the range
  // of --sub-size from the TOLVIX_SUBTITLE_SIZE limits. Change them together.
  return R"(Usage: tolvix-cli [OPTIONS] FILE|FOLDER...
  or:  tolvix-cli [OPTIONS] --from LIST [FILE|FOLDER...]

Converts video files into files that mobile phones play, with the same engine
as the Quorvid window.

Options:
  -f, --format )" +
         std::string(kFormats[0].name) + "|" + kFormats[1].name + "|" + kFormats[2].name +
         R"(  output format (default 3gp):
)" + formats +
         R"(  -s, --size WxH           picture size in pixels, e.g. 480x272 (1 to 16384
                           each); 3gp takes only
                           )" +
         tolvix::Describe3gpSizes(" and ") + R"(
      --keep-aspect        fit the picture inside the size with its own shape,
                           black bars filling the rest (the default)
      --stretch            fill the whole size, stretching the picture when its
                           shape differs (as the Quorvid window does)
      --no-turn            with --keep-aspect, keep the size as given for a
                           portrait picture and a landscape size (or the other
                           way round); by default mp4 and hd turn the size
                           (640x360 becomes 360x640) so the picture fills it
  -b, --bitrate KBPS       video bit rate in Kbps (1 Kbps = 1024 bits per
                           second), 1 to 2097151
  -o, --output DIR         folder for the converted files (default: the current
                           folder); it must exist
  -j, --jobs N|auto        convert N files at once, each on its own thread
                           (1 to 64); auto, the default, runs one file per
                           core this program may use, and hd files two at
                           once
  -r, --recursive          a FOLDER's sub-folders are converted too
      --from LIST          also convert the paths listed in the file LIST, one
                           a line, or NUL-separated when a NUL byte comes in
                           its first 4096 bytes (find -print0); "-" reads
                           standard input; files convert while the list is
                           still being read; an entry longer than 4096 bytes
                           is skipped
      --start TIME         convert each file from TIME on: seconds (75.5) or
                           hh:mm:ss.ms (0:01:15.5); the output starts with the
                           picture on screen at TIME (default: the start)
      --end TIME           convert each file up to TIME, in the same form
                           (default: its end); a file whose clip ends before
                           --start fails with the reason
      --subtitles auto|off|FILE
                           burn subtitles into the picture (default off).
                           auto: the subtitle file beside each source, named
                           as the source with .ass, .ssa, .srt or .vtt
                           (clip.srt), else one with a language tag
                           (clip.zh.srt, clip.chs.srt; Chinese tags first),
                           else the source's own text subtitles; a source
                           without any converts without. FILE: that SRT,
                           ASS/SSA or WebVTT file for every source (write
                           ./auto for a file named auto). Subtitles stored
                           as pictures (DVD, Blu-ray) are not burned in
      --sub-charset NAME   the subtitle file's text encoding (GB18030, BIG5,
                           SHIFT_JIS, UTF-16LE, WINDOWS-1252, ...); by
                           default it is detected
      --sub-size PERCENT   height of a line of text as a share of the picture
                           height, 3 to 20 (default 8), outlined; ASS/SSA
                           files keep their own sizes and styles
      --sub-restyle        give ASS/SSA subtitles the same plain style too
      --progress=MODE      auto: a bar per file on a terminal, plain lines
                           elsewhere (the default); plain: plain lines always;
                           json: one JSON object a line, for scripts
      --max-size SIZE      no file comes out larger than SIZE: bytes, or with
                           k, M, G (1000, 10^6, 10^9) or KiB, MiB, GiB (1024,
                           2^20, 2^30), e.g. 10M, 9.5MiB; or a platform:
)" + limits + R"(                           the video rate is lowered where the asked one
                           would not fit; a limit too small for a file fails
                           it at once with the smallest limit that works
      --dry-run            print each file's expected size and the total, and
                           convert nothing
  -h, --help               show this text and exit
  -V, --version            show the version and exit
  --                       end of options: every later argument is a FILE

A FOLDER converts the video files in it, in name order: the names that end in
)" + Wrapped(extensions, 0) +
         R"(in any letter case. Hidden files and folders (names that start with '.') are
left out; -r does not follow links to folders.

Each file becomes DIR/NAME-hhmmss.EXT, where NAME is the file's name without
its extension and hhmmss the local time when the file was queued. An existing
file is never overwritten: "-2", "-3", ... is added after the time instead
(clip-140509-2.3gp). Paths may be at most 375 bytes long.

Files that do not exist or that the engine cannot read are reported and
skipped; the others are still converted. Each file is checked just before its
turn, so the first one starts at once however long the list; "[3/?]" counts
the files until every source has been checked. A file listed more than once
(under the same path or another name for it) is converted once: it is
reported once, and the summary counts the repeats as "listed again". A file
that fails is reported with the engine's reason (also when the engine refuses
its destination, say one that was replaced by a link after tolvix-cli claimed
it); convert.log has the whole story: in the folder of the tolvix-cli program,
or, for an installed copy, in $XDG_STATE_HOME/quorvid/ (by default
~/.local/state/quorvid/convert.log). Each finished file is listed with its
size, and the summary gives their total.

The platforms' limits come from size-limits.txt beside the program; a file of
the same form at )" + (userLimits.empty() ? std::string("$XDG_CONFIG_HOME/quorvid/size-limits.txt") : userLimits) + R"(
adds names and overrides them by name ("NAME SIZE what it is", one a line).

In plain and bar output, control characters and bytes that are not text in
names are written C-style: \n, \t, \r, \e, \\ and \xNN. The destination is
named as it is on disk (in UTF-8).

With --progress=json each line is one object:
  {"file": "clip.avi", "progress": 0.42, "state": "converting", "reason": "",
   "output": "out/clip-140509.3gp", "size": 0}
"file" is the source as given, "progress" runs from 0 to 1, "state" is one of
converting, done, failed, cancelled, not_started and skipped, and "reason"
says why a file failed or was skipped. "output" is the destination (empty
until it is named) and "size" the finished file's bytes on its done line (0
on the others). Strings are UTF-8. A name that is not
UTF-8 is readable in "file" and exact in "file_hex", its bytes in hex:
  {"file": "bad\ufffd.avi", "file_hex": "626164ff2e617669", ...}
The summary goes to standard error.

Ctrl-C cancels the running conversions cleanly (no part of their files is
kept) and starts no new one; a second Ctrl-C exits at once.

Exit status:
  0    every file was converted (files listed again included)
  1    at least one file was skipped or failed
  2    the command line was wrong (nothing was converted)
  130  cancelled with Ctrl-C (or SIGTERM)
)";
}

// Starting with a std::string makes the + signs join text instead of adding pointers.
std::string VersionText() { return std::string("tolvix-cli ") + QUORVID_VERSION + "\n"; }
