// SPDX-License-Identifier: GPL-3.0-or-later
// JobContext.h - the working record of one conversion (or one source check)
// and the operations of the units that share it: source side, output
// profiles, video path, audio path and the driver's finishing steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Colour.h"
#include "EngineLog.h"
#include "FfmpegHandles.h"
#include "SizeBudget.h"
#include "Tolvix.h"
#include "TolvixProfiles.h"
#include "VideoTimeline.h"

namespace tolvix {

// The destination side of a conversion.
struct OutputFile {
  JobLog* log = nullptr;  // the job's, for lines about this file
  OutputContextPtr container;
  AVStream* videoOutStream = nullptr;
  CodecContextPtr videoEncoder;
  AVStream* audioOutStream = nullptr;
  CodecContextPtr audioEncoder;
  // Resampled audio waiting to fill whole encoder frames. It grows as needed,
  // so no packet's audio can overrun it.
  AudioFifoPtr audioFifo;
  FramePtr audioFrame;       // one encoder frame, reused for every encode
  PacketPtr encoded;         // reused for every packet the encoders return
  int64_t frameCounter = 0;  // next video timestamp, in the video encoder's time base
  int64_t audioSamples = 0;  // next audio timestamp, in samples at the encoder's rate (audio thread)
  int64_t audioSamplesWritten = 0;  // the same, as far as the job's thread has written
  // The audio thread's encoded packets go here instead of to the container
  // (AudioThread.h); the job's thread writes them.
  std::vector<PacketPtr>* audioBatch = nullptr;
  // What the encoders took: a file with neither holds nothing of the source.
  int64_t picturesEncoded = 0;
  int64_t samplesEncoded = 0;
  std::string destName;
  Destination destination;  // the reserved name and the part file written first
  // A header, packet or trailer could not be written, an encoder failed, or
  // a limit stopped the job: the file cannot be completed. Set on the job's
  // thread and the audio thread, read on both.
  std::atomic<bool> writeFailed{false};
  // A size limit (0: none): the finished file may be no larger, and a pass
  // that writes past it stops at once (overLimit; the driver may try again
  // at a lower rate). What the video packets took, and the finished file.
  int64_t maxBytes = 0;
  bool overLimit = false;
  // Where the limit binds, the least a finished file should come to (0:
  // any size); a pass that finishes below it is not kept while another
  // pass may fill the budget (underLimit).
  int64_t minBytes = 0;
  bool underLimit = false;
  // With minBytes: the video bytes the pass's rate asks for over the clip.
  // An encoder that writes far less is at its finest quantiser, and a
  // higher rate would write no more.
  int64_t rateVideoBytes = 0;
  // x264 held to its average on a short clip (ApplyProfile's exactAverage),
  // which lands within a few per cent of its rate, either way.
  bool heldToAverage = false;
  int64_t videoBytes = 0;
  int64_t audioBytes = 0;  // the audio packets written (by the thread that writes)
  int64_t finishedBytes = 0;
  int64_t videoPackets = 0;
  // A binding limit's hd pass: the video rate follows the budget as the
  // pass runs (SizeBudget.h); inactive otherwise.
  RateSteer steer;
  // A binding limit's hd pass on a shorter clip: the encoder is restarted
  // once, at the rate the rest of the pass needs; inactive otherwise.
  RateRestart restart;
};

// The step from a decoded picture to the encoder's picture (Scaler.cpp).
struct PictureStep {
  int rotation = 0;  // degrees clockwise the source's pictures are turned for display
  bool keepAspect = false;
  // The source shape the step was made for; a picture of another shape remakes it.
  int srcWidth = 0;
  int srcHeight = 0;
  AVPixelFormat srcFormat = AV_PIX_FMT_NONE;
  AVRational srcAspect{0, 1};
  bool ready = false;  // false while pictures of that shape cannot be converted
  // Where the upright picture lies in the encoder's picture.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool passThrough = false;   // the decoded picture already is the encoder's: no scaler pass
  bool destBorrowed = false;  // the encoder's picture is a decoded picture, not our buffer
  bool barsPainted = false;   // the black around the placed rectangle is in our buffer
  ScalerPtr scaler;
  FramePtr turned;  // scaler output for a turned source, before it is turned
  // Colour (Colour.h): the source's pictures' and the output's colour space.
  // A change of matrix is made at the placed size, from the scaler's
  // `scaled` through the colour graph; HDR pictures go through the colour
  // graph (zscale: the tone mapper, or the gamut of wide primaries) instead
  // of the scaler. `mapped` is its output.
  ColourSpace srcColour;
  ColourSpace outColour;
  FramePtr scaled;
  bool toneMap = false;
  ColourGraphPtr graph;  // for HDR made from the first picture, which tells its peak
  FramePtr mapped;
};

class AudioThread;
class DecodeThread;
class EncodeThread;
class SubtitleBurner;
// Defined beside the burner (Subtitles.cpp).
struct SubtitleBurnerDeleter {
  void operator()(SubtitleBurner* burner) const;
};

// The part of the source a job converts (Trim.cpp), microseconds from each
// stream's start (videoStart, audioStart).
struct TrimState {
  bool active = false;
  int64_t start = 0;
  int64_t end = kLatest;  // kLatest: to the end of the source
  // A stream whose packets have all passed the end is read no further.
  bool videoPassed = false;
  bool audioPassed = false;
  int64_t audioNext = AV_NOPTS_VALUE;  // where the next decoded audio frame starts
};

// Two keep the decoder as busy as four did, on two cores and on fifteen,
// for 3gp, mp4 and hd (the same wall time within a hundredth of a second):
// with the phone encoders on a thread of their own the job's thread takes
// each picture soon, and x264 holds its own queue. Each picture fewer holds
// 1 to 1.8 MB less (bench/README.md).
inline constexpr size_t kHandedOnPictures = 2;

struct JobContext {
  // First, so that it outlives every context whose lines it tags.
  JobLog log;

  // Source side.
  InputContextPtr input;
  AVStream* videoStream = nullptr;
  CodecContextPtr videoDecoder;
  AVStream* audioStream = nullptr;
  CodecContextPtr audioDecoder;
  FramePtr decodedPicture;
  FramePtr decodedAudio;
  PacketPtr packet;
  int64_t decodedSamples = 0;
  // Where each stream's clock starts, microseconds: the earlier of the two
  // streams' starts, or each its own when they lie too far apart.
  int64_t videoStart = 0;
  int64_t audioStart = 0;
  int64_t sourceDuration = AV_NOPTS_VALUE;  // microseconds
  // How far the packets read so far reach, seconds past the container's
  // start (negative: none yet), and how the reading ended.
  double sourceReadTo = -1.0;
  int readResult = 0;
  // A fault outside the file (out of memory) ends the job; reason logged.
  // Set on the job's thread and the audio thread.
  std::atomic<bool> failed{false};
  // A side thread's failure whose line there was no memory to log: what it
  // was doing when memory ran out ("" for another failure). The job's thread
  // gives the reason once the job has ended (SideThreadFailed).
  std::atomic<const char*> unloggedFailure{nullptr};
  // What the source's reads check between two reads: the container being
  // opened, whether its header is still being read, and whether that read
  // more than its budget (Source.cpp).
  AVFormatContext* reading = nullptr;
  bool readingHeader = false;
  bool headerTooLarge = false;
  // Opened only to be checked (ProbeSource): the decoders are opened as a
  // conversion's are, to the same verdict, but decode nothing, so they get
  // no helper threads to start and stop.
  bool checkOnly = false;

  // Video clock and frame grid, and the packets held in front of the
  // decoder while the plan tells which pictures the grid drops. Once the
  // conversion runs, they and the reading and the video decoder belong to
  // the decode thread.
  bool timelineStarted = false;
  VideoTimeline timeline;
  bool planDrops = false;
  DropPlan dropPlan;
  std::deque<PacketPtr> lookahead;
  // Decoded pictures handed on at once, the one being encoded included: a
  // few are enough to keep the decoder busy while the job's thread scales
  // and encodes one (a 1920x1080 picture is 3 MB); large pictures get
  // fewer (OpenSource, after kDecodedPicturesBudget).
  size_t handedOnPictures = kHandedOnPictures;
  int videoDecodeErrors = 0;
  int audioDecodeErrors = 0;
  int64_t audioNext = AV_NOPTS_VALUE;  // where the next audio frame should start, microseconds

  OutputFile output;

  // Audio converter and the format it was made for; a stream that changes
  // format midway gets a new one rather than being misread.
  ResamplerPtr resampler;
  int resamplerInRate = 0;
  int resamplerInFormat = -1;
  AVChannelLayout resamplerInLayout{};
  FramePtr resampledAudio;  // resampler output, grown when a packet needs more
  bool audioStarted = false;
  double audioProgress = 0.0;  // how far the sound has come (audio thread)

  PictureStep pictures;
  FramePtr destPicture;  // the encoder's picture, reused while nobody else holds it
  // Subtitles burned into destPicture; null when none are.
  std::unique_ptr<SubtitleBurner, SubtitleBurnerDeleter> subtitles;

  const TaskItem* cancelRecord = nullptr;  // the caller's context record
  TolvixOptions options{};                 // the caller's choices, as read (zero: the defaults)
  TrimState trim;
  double progress = 0.0;

  // Stopped and released first: the threads use the source side. The
  // decode thread is done with once the source is read; the audio thread
  // still encodes the last of the sound after that.
  std::unique_ptr<AudioThread> audioWork;
  std::unique_ptr<DecodeThread> decoding;
  void StopDecoding();
  // The video encoder's and the container's own thread, where the job has
  // one (EncodeThread.h); stopped before anything reads what it counted.
  std::unique_ptr<EncodeThread> encodeWork;
  void StopEncoding();

  explicit JobContext(std::string name);
  ~JobContext();
  JobContext(const JobContext&) = delete;
  JobContext& operator=(const JobContext&) = delete;
};

// Degrees clockwise the stream's pictures are turned for display (Scaler.cpp).
int DisplayRotation(const AVStream* stream);

// The pixel (x, y) of a width x height picture that lands at column c, row
// r of the picture turned `rotation` degrees clockwise (90, 180 or 270).
inline void TurnedFrom(int rotation, int width, int height, int c, int r, int* x, int* y) {
  if (rotation == 90) {
    *x = r;
    *y = height - 1 - c;
  } else if (rotation == 270) {
    *x = width - 1 - r;
    *y = c;
  } else {
    *x = width - 1 - c;
    *y = height - 1 - r;
  }
}

// Pictures up to CIF (352x288): cheap to scale and to encode.
inline bool IsSmallPicture(int width, int height) {
  return static_cast<long>(width) * height <= 352L * 288;
}

// Helper threads for scaling and converting the colour of pictures of the
// output's size (0: as many as the library likes, 1: none). Larger pictures
// than CIF (352x288) always get them; smaller ones only while the machine
// has cores to spare for them (Tolvix.cpp).
int PictureHelperThreads(int width, int height);

// Limits on the output's length (TolvixLimits.h): false, with the job's
// reason and the file left unfinished, when a picture would be repeated too
// long or the output, with `videoFrames` pictures, would outrun its source.
bool HoldFits(JobContext& job, const Placement& placed);
bool OutputLengthFits(JobContext& job, int64_t videoFrames);

// Reads the caller's cancel flag; the application writes it from its own thread.
bool CancelRequested(const JobContext& job);
void RaiseProgress(JobContext& job, double candidate);
// Ends the job with "Out of memory while <doing>" unless it has failed already.
void FailOutOfMemory(JobContext& job, const char* doing);
// A side thread's work threw (`outOfMemoryWhile`: what it was doing when
// memory ran out; nullptr: anything else). Ends the job with its reason and
// throws nothing, where even the reason's line may find no memory.
void SideThreadFailed(JobContext& job, const char* outOfMemoryWhile) noexcept;
// Whether a codec's error came from memory running out. Codecs that cannot
// get memory often say something else (damage in the stream, an external
// library's generic error); an error at a moment when the memory for two
// more pictures of `bytes` (at least kMemoryMargin) is not there is taken
// for what it is: the process's address space is that close to its cap,
// or, without a cap, that much cannot be allocated.
inline constexpr int64_t kMemoryMargin = 64LL * 1024 * 1024;
bool MemoryRanOut(int error, int64_t bytes);

// Source side.
bool OpenSource(JobContext& job, const char* path);
// A source check for the front ends: OpenSource, with one log line for the
// whole check.
bool ProbeSource(JobContext& job, const char* path);
// The source opened once more, on its own, as OpenSource opens it but
// without reading its streams; a cancel of the job stops its reads. Null
// when it cannot be opened.
InputContextPtr ReopenSource(JobContext& job, const char* path);
void NoteSourcePacket(JobContext& job, const AVPacket* packet);
// At the end of the reading: false, with the reason, when a read error or a
// source that ends early leaves much of its declared duration unconverted.
bool SourceReadToItsEnd(JobContext& job);
void CloseSource(JobContext& job);

// The part of the clip converted (Trim.cpp). SetUpTrim checks the caller's
// start and end against the source and seeks to the key picture before the
// start; false, with the reason, when the part lies outside the clip. It
// runs before anything is written.
bool SetUpTrim(JobContext& job);
// Seeks the source to a key picture at or before `target` (microseconds
// from the video's start; the sound's without video); false when the
// source cannot seek. Shared with the pictures of a source.
bool SeekToKeyPictureBefore(JobContext& job, int64_t target);
// How long the output should run: the trimmed span, or the source's
// duration (AV_NOPTS_VALUE or 0 when not known).
int64_t ConvertedDuration(const JobContext& job);
// Decode thread: what becomes of a packet read once the trim's end is near.
enum class TrimRead { kKeep, kSkip, kEnd };
TrimRead TrimPacket(JobContext& job, const AVPacket* packet);
// Cuts a decoded audio frame to the span; false when none of it is kept.
bool CutAudioFrame(JobContext& job, AVFrame* frame);

// A front end's picture of the source (SourcePicture.cpp); false with the
// reason. See TolvixSourcePicture.
bool TakeSourcePicture(JobContext& job, const char* path, double at, int32_t flags,
                       int32_t maxWidth, int32_t maxHeight, uint8_t* rgb, int32_t bufferSize,
                       int32_t* width, int32_t* height);

// Destination side.
bool OpenOutput(JobContext& job, const char* destFile);
// `tightRate`: the rate control holds the total close to the rate (a size
// limit's passes), rather than letting a short clip drift. `steered`: the
// rate is to be changed as the pass runs (a binding limit), which x264
// takes only at a constant rate. `exactAverage`: a binding limit's pass
// that is not steered (a clip too short for it) lands its average on the
// rate as closely as x264 can be made to.
void ApplyProfile(OutputFile& output, int formatType, int width, int height, int bitRate,
                  bool tightRate = false, bool steered = false, bool exactAverage = false);
bool OpenEncoders(OutputFile& output, const char* destFile);
// Replaces the video encoder, drained, with a fresh one of the same settings
// at `bitRate` (RateRestart); false when it cannot open (with the job's
// reason) or would describe its stream otherwise (logged: the job fails).
bool OpenSuccessorEncoder(OutputFile& output, int64_t bitRate);
bool CreateResampler(JobContext& job, int inRate, AVSampleFormat inFormat,
                     const AVChannelLayout& inLayout);
void CloseOutput(OutputFile& output);

// Container side.
bool WriteHeader(OutputFile& output);
// Sends a frame (nullptr drains) and writes every packet the encoder returns.
bool EncodeAndWrite(OutputFile& output, AVCodecContext* encoder, AVStream* stream,
                    const AVFrame* frame);
// Trailer and close; false (and writeFailed) when the file could not be finished.
bool WriteTrailer(OutputFile& output);

// Picture step: set-up for the source's first shape and the output size, and
// one decoded picture into destPicture (false: leave this picture out).
bool SetUpPictures(JobContext& job, bool keepAspect);
// Turns width x height when the source's upright picture is portrait and
// the size landscape, or the other way round (TOLVIX_OPT_TURN_SIZE; Turn.cpp).
void TurnSizeToPicture(JobContext& job, int formatType, int* width, int* height);
bool TransformPicture(JobContext& job, const AVFrame* picture);

// Video path. Decode thread: one packet (nullptr drains the decoder and
// holds the last picture), placed pictures go to the job's thread. Job's
// thread: one placed picture scaled and encoded, and the last one's hold.
void StartVideoTimeline(JobContext& job);
void DecodeVideo(JobContext& job, const AVPacket* packet);
void EncodePicture(JobContext& job, const AVFrame* picture, const Placement& placed);
void HoldLastPicture(JobContext& job, const Placement& end);
// Audio path, on the audio thread: one packet (nullptr drains the decoder
// and the resampler), and what is left in the FIFO as a last frame.
void AudioPath(JobContext& job, const AVPacket* packet);
void FlushAudioFifo(JobContext& job);
// Job's thread: the audio thread's packets into the container, in order.
bool WriteAudioPackets(OutputFile& output, std::vector<PacketPtr>& packets);
// Sends one packet (nullptr drains) and hands every frame the decoder
// returns to `handle`; real decoding errors are logged.
void DecodeAndHandle(JobContext& job, AVCodecContext* decoder, const AVPacket* packet,
                     AVFrame* frame, void (*handle)(JobContext&, AVFrame*));
// The same on the decode thread, which stops once the job's thread no longer
// takes its frames.
void DecodeAndPass(JobContext& job, AVCodecContext* decoder, const AVPacket* packet,
                   AVFrame* frame, void (*handle)(JobContext&, AVFrame*));

}  // namespace tolvix
