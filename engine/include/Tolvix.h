// SPDX-License-Identifier: GPL-3.0-or-later
// Tolvix.h - the one public header of the conversion engine libTolvix.so.
//
// Both the engine and every front end (the converter window, tolvix-cli) include
// this file, so the record that crosses the library boundary is declared once.
// The layout of TaskItem is fixed at 792 bytes on 32- and 64-bit builds alike:
// the thread-handle slot is a 32-bit value that only the application reads.
#ifndef TOLVIX_H
#define TOLVIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(TOLVIX_BUILDING_ENGINE)
#define TOLVIX_API __attribute__((visibility("default")))
#else
#define TOLVIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Longest path that fits srcFile / destFile, not counting the terminator.
#define TOLVIX_MAX_PATH 375

// Output profiles (TaskItem.formatType).
enum { TOLVIX_FORMAT_3GP = 0, TOLVIX_FORMAT_MP4 = 1, TOLVIX_FORMAT_HD_MP4 = 2 };

// TaskItem.options bits.
// Fits the upright picture inside width x height, keeping its display aspect
// ratio, and fills the rest with black. Without it the picture fills the size.
#define TOLVIX_KEEP_ASPECT 0x1

// One conversion task. The application zero-fills it, sets the job fields and
// keeps it alive for the whole ConvertVideo call; the engine only reads it.
typedef struct TaskItem {
  char srcFile[376];     // source path in the locale's codeset, zero-terminated
  char destFile[376];    // destination path in UTF-8, zero-terminated
  int32_t formatType;    // 0 general 3GP, 1 general MP4, 2 HD MP4
  int32_t width;         // output picture width in pixels
  int32_t height;        // output picture height in pixels
  int32_t bitRate;       // video bit rate in bits per second
  int32_t state;         // the application's task state; never read by the engine
  int32_t options;       // TOLVIX_* option bits; zero keeps the default behaviour
  double progress;       // last progress reported to the application's callback
  uint32_t threadHandle; // the application's worker slot; never read by the engine
  int32_t cancelFlag;    // non-zero asks the engine to stop; read after every step
} TaskItem;

// Called on the converting thread with the context given to ConvertVideo.
typedef void (*ProgressCallback)(void* context, double progress);

// Converts job->srcFile into job->destFile. Returns 1 when the conversion ran
// to the end of the source and the file was finished, 0 when set-up failed,
// a write failed or the conversion was cancelled. The context must point to a
// record with the TaskItem layout; its cancelFlag is polled after every step.
TOLVIX_API int32_t ConvertVideo(TaskItem* job, ProgressCallback callback, void* context);

// 1 when the engine can open the file as a source, else 0. Creates nothing.
TOLVIX_API int32_t IsValidFormat(const char* path);

// The reason for the calling thread's last failed ConvertVideo,
// IsValidFormat or TolvixSourcePicture: one line of UTF-8, in the words of the log line that explains
// it; empty after a success. Valid until the same thread's next call.
TOLVIX_API const char* TolvixLastError(void);

// The stable code of the calling thread's last failure (TolvixReasons.h), so
// that a front end can say it in its own language; 0 after a success or for a
// reason without a code.
TOLVIX_API int32_t TolvixLastErrorCode(void);

// The duration of the file as a source, in seconds; 0 when it cannot be opened
// or does not say. Lets a front end tell a conversion's speed from its progress.
TOLVIX_API double TolvixSourceDuration(const char* path);

// What a job may ask for beyond TaskItem's fields, for ConvertVideoWith. The
// caller zero-fills it and sets structSize and version; a record left at
// zero otherwise converts exactly as ConvertVideo does. Fields are only ever
// added at the end: an engine reads the first structSize bytes and takes the
// rest as zero, and refuses a record that asks for something it cannot do.
#define TOLVIX_OPTIONS_VERSION 1

typedef struct TolvixOptions {
  uint32_t structSize;  // sizeof(TolvixOptions) as the caller was built with it
  uint32_t version;     // TOLVIX_OPTIONS_VERSION
  uint32_t flags;       // TOLVIX_OPT_* bits; zero keeps the default behaviour
  int32_t reserved;     // zero
  // The part of the clip converted, in seconds from the start of its
  // streams: from startSeconds (0: the start) up to endSeconds (0: the
  // end). A start past the clip's end, or an end not after the start, is
  // refused before anything is written; an end past the clip's end is
  // the end.
  double startSeconds;
  double endSeconds;
  // Subtitles burned into the picture: TOLVIX_SUBTITLES_* (zero: none).
  int32_t subtitleMode;
  // Height of a line of subtitle text in thousandths of the output picture's
  // height; zero: TOLVIX_SUBTITLE_SIZE_DEFAULT. Within TOLVIX_SUBTITLE_SIZE_MIN..MAX.
  int32_t subtitleSize;
  // The subtitle file's text encoding as iconv names it ("GBK", "UTF-16LE");
  // empty: detected. Zero-terminated.
  char subtitleCharset[32];
  // TOLVIX_SUBTITLES_FILE: the subtitle file, in the locale's codeset as
  // srcFile. Zero-terminated.
  char subtitleFile[376];
  // The largest the finished file may be, in bytes, container and audio
  // included; 0: no limit. A file that cannot be made to fit fails with the
  // reason and leaves nothing; a limit too small for the clip is refused
  // before anything is written, with the smallest limit that works. Where
  // the asked bit rate would overrun it, the video rate is lowered so that
  // the file uses the budget (at least 97 % of it on clips of 10 s and
  // longer); otherwise the job converts at the asked rate.
  int64_t maxBytes;
} TolvixOptions;

// TolvixOptions.subtitleMode.
enum {
  TOLVIX_SUBTITLES_OFF = 0,
  // The subtitle file found beside the source (clip.srt, clip.zh.srt, ...),
  // else the source's own text subtitles; none found is no error.
  TOLVIX_SUBTITLES_AUTO = 1,
  // The file named in subtitleFile; one that cannot be read fails the job.
  TOLVIX_SUBTITLES_FILE = 2
};
#define TOLVIX_SUBTITLE_SIZE_DEFAULT 80
#define TOLVIX_SUBTITLE_SIZE_MIN 30
#define TOLVIX_SUBTITLE_SIZE_MAX 200

// TolvixOptions.flags bits.
// With TOLVIX_KEEP_ASPECT: a source whose upright picture is portrait, given
// a landscape size (or the other way round), is written at the size turned
// (640x360 becomes 360x640), so that the picture fills the frame instead of
// a strip between bars. 3GP keeps its sizes, which are all landscape.
#define TOLVIX_OPT_TURN_SIZE 0x1
// ASS/SSA subtitles get the same plain style as SRT (size, font, outline)
// instead of their own.
#define TOLVIX_OPT_SUBTITLE_RESTYLE 0x10

// Converts as ConvertVideo does, with the choices of `options` (may be null:
// the defaults). Returns 1 on a finished file, 0 otherwise, with the reason
// in TolvixLastError; a record of an unknown version or size is refused.
TOLVIX_API int32_t ConvertVideoWith(TaskItem* job, const TolvixOptions* options,
                                    ProgressCallback callback, void* context);

// A picture of the source for a front end to show: the picture on screen at
// `at` seconds (with TOLVIX_PICTURE_AT_FRACTION, at that fraction of the
// clip's duration), turned upright and scaled to fit inside maxWidth x
// maxHeight with its display aspect, as 8-bit RGB rows without padding.
// `rgb` takes bufferSize bytes (3 x maxWidth x maxHeight is always enough);
// *width and *height receive the picture's size. Returns 1 on a picture,
// 0 with the reason in TolvixLastError (a source without pictures, one that
// cannot be read). A time past the end gives the last picture.
#define TOLVIX_PICTURE_AT_FRACTION 0x1

TOLVIX_API int32_t TolvixSourcePicture(const char* path, double at, int32_t flags,
                                       int32_t maxWidth, int32_t maxHeight, uint8_t* rgb,
                                       int32_t bufferSize, int32_t* width, int32_t* height);
// The subtitles TOLVIX_SUBTITLES_AUTO would find for `path`, without reading
// them: 1 text subtitles, `description` naming them (the file beside the
// source, "clip.zh.srt", or the source's stream, "stream #2 (mov_text)");
// 2 only subtitles stored as pictures, which are not burned in (`description`
// their codecs); 0 none; -1 the source cannot be opened. `description` gets
// zero-terminated UTF-8 (the file name as the locale spells it), cut to
// `size` bytes.
TOLVIX_API int32_t TolvixFindSubtitles(const char* path, char* description, int32_t size);
// The size in bytes that converting job->srcFile with these choices is
// expected to give, from the source's duration and the profile's rates
// (a size limit that binds gives its budget); within 3 % of the finished
// file on clips of 5 s and longer whose pictures use the asked rate (a
// picture simpler than the rate, say a still one, comes out smaller).
// 0 when the source cannot be read or its duration is unknown. A limit in
// `options` too small for the clip (ConvertVideoWith refuses it with the
// reason) gives the smallest limit that works, negated. Creates nothing;
// leaves TolvixLastError alone.
TOLVIX_API int64_t TolvixExpectedSize(const TaskItem* job, const TolvixOptions* options);

typedef int32_t (*ConvertVideoFn)(TaskItem*, ProgressCallback, void*);
typedef int32_t (*ConvertVideoWithFn)(TaskItem*, const TolvixOptions*, ProgressCallback, void*);
typedef int32_t (*IsValidFormatFn)(const char*);
typedef const char* (*TolvixLastErrorFn)(void);
typedef int32_t (*TolvixLastErrorCodeFn)(void);
typedef double (*TolvixSourceDurationFn)(const char*);
typedef int32_t (*TolvixSourcePictureFn)(const char*, double, int32_t, int32_t, int32_t, uint8_t*,
                                         int32_t, int32_t*, int32_t*);
typedef int32_t (*TolvixFindSubtitlesFn)(const char*, char*, int32_t);
typedef int64_t (*TolvixExpectedSizeFn)(const TaskItem*, const TolvixOptions*);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(TaskItem) == 792, "TaskItem must stay 792 bytes");
static_assert(offsetof(TaskItem, srcFile) == 0);
static_assert(offsetof(TaskItem, destFile) == 376);
static_assert(offsetof(TaskItem, formatType) == 752);
static_assert(offsetof(TaskItem, width) == 756);
static_assert(offsetof(TaskItem, height) == 760);
static_assert(offsetof(TaskItem, bitRate) == 764);
static_assert(offsetof(TaskItem, state) == 768);
static_assert(offsetof(TaskItem, options) == 772);
static_assert(offsetof(TaskItem, progress) == 776);
static_assert(offsetof(TaskItem, threadHandle) == 784);
static_assert(offsetof(TaskItem, cancelFlag) == 788);
static_assert(offsetof(TolvixOptions, maxBytes) % 8 == 0);
#else
_Static_assert(sizeof(TaskItem) == 792, "TaskItem must stay 792 bytes");
#endif

#endif  // TOLVIX_H
