// SPDX-License-Identifier: GPL-3.0-or-later
// Tolvix.cpp - the engine's two entry points and the conversion driver: set-up,
// the decode thread's start, the step loop with its progress and cancel
// protocol, the finishing steps and the fixed release order; plus the
// library's process attach and detach.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "AudioThread.h"
#include "DecodeThread.h"
#include "EncodeThread.h"
#include "EngineLog.h"
#include "JobContext.h"
#include "SizeBudget.h"
#include "Subtitles.h"
#include "TolvixReasons.h"
#include "TolvixTask.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/error.h>
}

namespace tolvix {
namespace {

// The log is opened when the library is loaded and closed when it is unloaded,
// so that every conversion of the process shares one open file.
__attribute__((constructor)) void ProcessAttach() {
  OpenEngineLog();
  av_log_set_callback(LibraryLogCallback);
}

__attribute__((destructor)) void ProcessDetach() {
  // The media library may outlive this library; it must not call into a
  // callback that is gone.
  av_log_set_callback(av_log_default_callback);
  CloseEngineLog();
}

// A path field that lacks its terminator is cut at the end of the field
// rather than read past it.
std::string FieldText(const char (&field)[376]) {
  return std::string(field, strnlen(field, sizeof field));
}

// A size limit's passes: at most three, the last of them for an encoder that
// still drifted; a binding limit on a clip of 10 s or more is filled to at
// least 97 %.
constexpr int kMostPasses = 3;
// The reason of a failure that is neither a codec's nor memory's for certain.
constexpr char kStoppedInternally[] = "Stopped: out of memory or an internal error";
constexpr double kFillPromiseSeconds = 10.0;
// The expected size is promised within 3 % from 5 s.
constexpr double kExpectPromiseSeconds = 5.0;
constexpr double kLeastFill = 0.97;
// The share of its rate's bytes below which a pass's video shows an encoder
// that cannot spend the rate (FinishOutput).
constexpr double kUnspentShare = 0.97;
// The same for x264 held to its average on a short clip, whose restarted
// rest came to as little as 0.91 of its rate on pictures a further pass did
// fill; pictures it could not spend the rate on came to 0.92 and less in
// the first part and 0.74 in the rest.
constexpr double kUnspentShareHeld = 0.93;
// An hd pass is steered towards its budget on clips of half a minute and
// more. On a shorter one the buffer's last seconds, which no rate given
// in time can reach, weigh as much as all the steering before them: x264
// landed anywhere from 3 % under to 9 % over a 10 s clip's budget steered,
// within 1.6 % of it left alone.
constexpr double kSteerLeastSeconds = 30.0;
// A shorter one from 5 s on is held to its average instead (ApplyProfile's
// exactAverage), and its encoder restarted two thirds of the way in at the
// rate the rest needs (RateRestart).

// A size limit's passes: the plan made on the first, the rate of the one
// running, and how far the progress reports have come.
struct SizeRun {
  int64_t maxBytes = 0;
  int pass = 1;
  SizeJob job;
  SizePlan plan;
  int64_t videoRate = 0;
  double progressBase = 0;  // where this pass's progress starts
  double reported = 0;      // the last progress reported
  bool keepAnySize = false;  // no pass can fill more: keep the next under the limit
  // What a steered or restarted pass's video aims at (0: the plan's share
  // of the budget); a further pass corrects it by how far the last one
  // landed off.
  int64_t aimVideoBytes = 0;
};

// Whether a limit's hd passes are held to their average: where it binds on
// a clip too short to steer whose size the expectation is promised for.
// Below 10 s as well: under the buffer alone, cuts of 5 to 9 s came within
// 3 % of their budget in 32 of 76 jobs and 21 of 84 took a second pass
// (over the limit); held and restarted, 67 of 76 and 4 of 84.
bool HeldToAverage(const SizeRun& run) {
  return run.maxBytes > 0 && run.plan.binds && run.job.formatType == TOLVIX_FORMAT_HD_MP4 &&
         run.job.seconds >= kExpectPromiseSeconds && run.job.seconds < kSteerLeastSeconds;
}

SizeJob SizeJobOf(const JobContext& job, const TaskItem& task, int width, int height) {
  SizeJob sized;
  sized.formatType = task.formatType;
  sized.width = width;
  sized.height = height;
  sized.videoBitRate = task.bitRate;
  // The part converted: a trim's span, or the whole source.
  const int64_t converted = ConvertedDuration(job);
  if (converted != AV_NOPTS_VALUE && converted > 0)
    sized.seconds = static_cast<double>(converted) / AV_TIME_BASE;
  sized.hasAudio = job.audioStream != nullptr;
  return sized;
}

// A binding limit's hd pass aims its video at what the budget leaves once
// the sound and the container have theirs; the rate may fall to half the
// pass's own and rise to the asked rate, where a picture simpler than the
// budget (x264 at its finest spends less) ends the passes.
// The pictures a pass of the job is to send, at its format's rate.
int64_t PassPictures(const SizeJob& job) {
  return static_cast<int64_t>(job.seconds * kFormats[job.formatType].frameRate + 0.5);
}

void SteerTowardsBudget(JobContext& job, const SizeRun& run) {
  const int64_t videoBytes =
      run.aimVideoBytes > 0 ? run.aimVideoBytes : run.plan.targetBytes - FixedBytes(run.job);
  job.output.steer.Start(videoBytes, PassPictures(run.job), kFormats[run.job.formatType].frameRate,
                         run.videoRate, run.videoRate / 2, run.job.videoBitRate, true);
}

// A held hd pass restarts its encoder once, aimed from 10 s on at 99 % of
// the limit rather than the plan's 98.5 %: the rest lands a little under the
// first part's pace (0.995 of it in the middle, 0.89 at worst, on 3-s rests
// at 300 kbit/s), and of 78 binding jobs of 10 to 29 s the fills of those
// that took one pass lay between 0.970 and 0.991 aimed at 98.5 %. The
// sound's share is put right at the restart; the rest may take from a
// quarter of the pass's rate to the asked rate. A further pass aims at what
// the last one's own sound and container left.
constexpr double kRestartTargetShare = 0.99;

void RestartTowardsBudget(JobContext& job, const SizeRun& run) {
  const bool aimed = run.aimVideoBytes > 0;
  // Below the 10 s the fill is promised for, a pass over the limit is the
  // one that costs another: the plan's own target.
  const int64_t target = run.job.seconds >= kFillPromiseSeconds
                             ? static_cast<int64_t>(run.maxBytes * kRestartTargetShare)
                             : run.plan.targetBytes;
  const int64_t videoBytes = aimed ? run.aimVideoBytes : target - FixedBytes(run.job);
  const int64_t audioBytes =
      aimed || !run.job.hasAudio
          ? 0
          : static_cast<int64_t>(kSizeFacts[run.job.formatType].audioBytesPerSecond *
                                 run.job.seconds);
  job.output.restart.Start(videoBytes, PassPictures(run.job),
                           kFormats[run.job.formatType].frameRate, run.videoRate, run.videoRate / 4,
                           run.job.videoBitRate, audioBytes);
}

bool SetUpConversion(JobContext& job, const TaskItem& task, const char* srcFile,
                     const char* destFile, SizeRun& run) {
  const int formatType = task.formatType;
  int width = task.width;
  int height = task.height;
  if (!OpenSource(job, srcFile) || !SetUpTrim(job)) return false;
  if ((job.options.flags & TOLVIX_OPT_TURN_SIZE) && (task.options & TOLVIX_KEEP_ASPECT))
    TurnSizeToPicture(job, formatType, &width, &height);
  // The same checks as every front end's, so that no caller can ask for a
  // picture the encoders would spend gigabytes on.
  const std::string sizeProblem = SizeProblem(formatType, width, height);
  if (!sizeProblem.empty()) {
    job.log.Fail("%s", sizeProblem.c_str());
    return false;
  }
  const std::string bitRateProblem = BitRateProblem(task.bitRate / 1024);
  if (!bitRateProblem.empty()) {
    job.log.Fail("%s", bitRateProblem.c_str());
    return false;
  }
  if (width % 2 || height % 2) {
    // The MP4 encoders take 4:2:0 pictures, whose sides must be even.
    job.log.Log(AV_LOG_WARNING, "The output size %dx%d is rounded down to %dx%d", width, height,
                width & ~1, height & ~1);
    width &= ~1;
    height &= ~1;
  }
  // A limit too small for the clip is refused before the destination is
  // even reserved.
  if (run.maxBytes > 0 && run.pass == 1) {
    run.job = SizeJobOf(job, task, width, height);
    run.plan = PlanSize(run.job, run.maxBytes);
    if (!run.plan.refusal.empty()) {
      job.log.Fail("%s", run.plan.refusal.c_str());
      return false;
    }
    run.videoRate = run.plan.videoBitRate;
    // A first pass aimed past the limit, so that the tests and the bench
    // can watch a further pass at work: it is the rare case otherwise.
    if (const char* factor = std::getenv("TOLVIX_SIZE_FIRST_PASS_FACTOR")) {
      const double f = std::atof(factor);
      if (f > 0 && f < 100) run.videoRate = static_cast<int64_t>(run.videoRate * f);
    }
    job.log.Log(AV_LOG_INFO, "Size limit %lld bytes: video at %lld b/s%s",
                static_cast<long long>(run.maxBytes), static_cast<long long>(run.videoRate),
                run.plan.binds ? " (the limit binds)" : "");
  }
  if (!OpenOutput(job, destFile)) return false;
  job.output.maxBytes = run.maxBytes;
  // The budget is promised to be used on clips of 10 s and more; an encoder
  // that lands under it (x264 now and then by 3 to 6 %, as its rate control
  // takes the clip) gets another pass while one is left. The last pass is
  // kept whatever it comes to: a file under the limit beats none.
  if (run.maxBytes > 0 && run.plan.binds && run.job.seconds >= kFillPromiseSeconds &&
      run.pass < kMostPasses && !run.keepAnySize) {
    job.output.minBytes = static_cast<int64_t>(run.maxBytes * kLeastFill);
    job.output.rateVideoBytes = static_cast<int64_t>(run.videoRate * run.job.seconds / 8);
  }
  const int64_t videoRate = run.maxBytes > 0 ? run.videoRate : task.bitRate;
  const bool steered = run.maxBytes > 0 && run.plan.binds && formatType == TOLVIX_FORMAT_HD_MP4 &&
                       run.job.seconds >= kSteerLeastSeconds;
  const bool exactAverage = HeldToAverage(run);
  ApplyProfile(job.output, formatType, width, height, static_cast<int>(videoRate), run.maxBytes > 0,
               steered, exactAverage);
  job.output.heldToAverage = exactAverage && job.output.videoEncoder &&
                             job.output.videoEncoder->codec_id == AV_CODEC_ID_H264;
  if (job.output.videoEncoder) TagEncoder(job.output.videoEncoder.get(), JobOutputColour(job));
  if (!OpenEncoders(job.output, destFile) || !TagOutput(job)) return false;
  if (steered && job.output.videoEncoder->codec_id == AV_CODEC_ID_H264)
    SteerTowardsBudget(job, run);
  if (job.output.heldToAverage) RestartTowardsBudget(job, run);

  if (job.audioStream) {
    const AVCodecContext* decoder = job.audioDecoder.get();
    if (!CreateResampler(job, decoder->sample_rate, decoder->sample_fmt, decoder->ch_layout))
      return false;
  }
  if (job.videoStream && !SetUpPictures(job, task.options & TOLVIX_KEEP_ASPECT)) return false;
  if (job.videoStream && !SetUpSubtitles(job, srcFile)) return false;

  return WriteHeader(job.output);
}

// Starts the audio and decode threads once everything they read is set up.
bool StartDecoding(JobContext& job) {
  if (job.videoStream) StartVideoTimeline(job);
  if (job.audioDecoder) {
    job.audioWork = std::make_unique<AudioThread>(job);
    if (!job.audioWork->Start()) {
      job.audioWork.reset();
      job.log.Fail("Cannot start the audio thread: the system has no thread to give");
      return false;
    }
  }
  if (EncodesOnItsOwnThread(job)) {
    job.encodeWork = std::make_unique<EncodeThread>(job);
    // Without a thread to give, the job's thread encodes, as it always can.
    if (!job.encodeWork->Start()) job.encodeWork.reset();
    // The job's thread reads the encoder's settings as it scales each
    // picture, so only it may put a fresh encoder in the old one's place.
    if (job.encodeWork) job.output.restart = RateRestart{};
  }
  job.decoding = std::make_unique<DecodeThread>(job);
  job.decoding->videoOut = job.output.videoEncoder && job.destPicture;
  if (job.decoding->Start()) return true;
  job.log.Fail("Cannot start the decode thread: the system has no thread to give");
  return false;
}

// The sound of the next audio packet, or of the next step at the end, from
// the audio thread into the container.
bool WriteNextAudio(JobContext& job) {
  AudioBatch batch;
  if (!job.audioWork->Next(batch)) {
    // The job cannot be finished without the rest of its sound.
    if (!job.failed && !job.output.writeFailed) {
      job.log.Fail(CancelRequested(job) ? "Cancelled" : "The audio conversion stopped early");
      job.failed = true;
    }
    return false;
  }
  OutputFile& output = job.output;
  if (!SendAudio(job, batch.packets)) return false;
  output.audioSamplesWritten = batch.samples;
  RaiseProgress(job, batch.progress);
  return OutputLengthFits(job, output.frameCounter);
}

// One item from the decode thread, on the job's thread; false when the loop
// must end.
bool HandleItem(JobContext& job, DecodedItem& item) {
  RaiseProgress(job, item.progress);
  switch (item.kind) {
    case DecodedItem::Kind::kPicture:
      EncodePicture(job, item.picture.get(), item.placed);
      break;
    case DecodedItem::Kind::kAudioPacket:
      WriteNextAudio(job);
      break;
    case DecodedItem::Kind::kHoldLast:
      HoldLastPicture(job, item.placed);
      break;
    case DecodedItem::Kind::kStepEnd:
      if (item.lastStep) {
        // Whether the source ended where it should is judged once the
        // decoder's last pictures are in, see SourceReadToItsEnd.
        job.readResult = item.readStatus;
        return false;
      }
      break;
  }
  return !job.output.writeFailed && !job.failed;
}

// One packet of the source, as the decode thread hands it on; false when the
// loop must end.
bool ConversionStep(JobContext& job) {
  DecodedItem item;
  while (job.decoding->Next(item) == PictureQueue<DecodedItem>::Popped::kItem) {
    if (!HandleItem(job, item)) return false;
    if (item.kind == DecodedItem::Kind::kStepEnd) return true;
  }
  return false;
}

// A failure of the decode side becomes the job's.
bool DecodingSucceeded(JobContext& job) {
  const int status = job.decoding->Status();
  if (status >= 0) return true;
  if (status == AVERROR(ENOMEM))
    FailOutOfMemory(job, "decoding video");
  else
    job.log.Fail("Decoding the source failed: %s", ErrorText(status).c_str());
  return false;
}

// What the decode thread hands on after the end of the source: the pictures
// the decoder held back and the last picture's hold.
bool TakeTheRest(JobContext& job) {
  DecodedItem item;
  for (;;) {
    switch (job.decoding->Next(item)) {
      case PictureQueue<DecodedItem>::Popped::kItem:
        if (!HandleItem(job, item)) return false;
        break;
      case PictureQueue<DecodedItem>::Popped::kStopped:
        job.log.Fail("Cancelled");
        return false;
      case PictureQueue<DecodedItem>::Popped::kEnd:
        return DecodingSucceeded(job);
    }
  }
}

// Everything still held back at the end of the source: samples inside the
// audio decoder and the resampler, the FIFO's last partial frame, and every
// packet the encoders delay (x264 holds about 48 pictures).
void FlushEncoders(JobContext& job) {
  OutputFile& output = job.output;
  if (job.audioWork && !WriteNextAudio(job)) return;
  if (!output.writeFailed) SendPicture(job, nullptr);
  if (job.audioWork && !output.writeFailed) WriteNextAudio(job);
  // Everything is written, and the audio thread is done: what they counted
  // may be read.
  if (job.encodeWork) job.encodeWork->Finish();
  if (job.audioWork) job.audioWork->Stop();
}

// Trailer and close; a file that could not be completed is a failure.
bool FinishOutput(JobContext& job) {
  OutputFile& output = job.output;
  if (!TakeTheRest(job)) return false;
  job.StopDecoding();  // done: joined before the finishing steps
  FlushEncoders(job);
  if (output.writeFailed || job.failed) return false;
  // A steered pass that ends at the asked rate under the least it should
  // fill is as full as the encoder makes it: a further pass would come to
  // the same.
  if (output.steer.SpentAllItMay()) output.minBytes = 0;
  // Where it can spend it, rate control lands within about a per cent and a
  // half of its rate (bench/size.py: the binding passes came to 0.989 to
  // 1.009 of their aim); a pass whose video came to less could not (flat,
  // still or black pictures at the encoder's finest quantiser), and a
  // further pass at a higher rate would come out the same: 2 to 3 times
  // the work for nothing.
  const double unspent = output.heldToAverage ? kUnspentShareHeld : kUnspentShare;
  if (output.minBytes > 0 && !output.steer.Active() &&
      output.videoBytes < unspent * output.rateVideoBytes) {
    job.log.Log(AV_LOG_INFO,
                "%s: the video came to %lld bytes of the %lld its rate asks: the encoder "
                "spends no more, the file is kept under %lld",
                output.destName.c_str(), static_cast<long long>(output.videoBytes),
                static_cast<long long>(output.rateVideoBytes),
                static_cast<long long>(output.minBytes));
    output.minBytes = 0;
  }
  if (output.picturesEncoded == 0 && output.samplesEncoded == 0) {
    // A damaged source can open and list its streams and still yield nothing;
    // a trim of a clip whose length is not known can start past its end.
    if (job.trim.active && job.trim.start > 0)
      job.log.Fail("Nothing of the source lies after the start at %.3f s",
                   job.trim.start / 1000000.0);
    else
      job.log.Fail("No picture and no sound could be read from the source");
    return false;
  }
  return WriteTrailer(output);
}

// The reason for this thread's last failed call; see TolvixLastError.
thread_local std::string lastError;

// A steered or restarted pass landed its video off its aim by as much as
// the encoder still drifted at the end; the next pass aims off by as much
// the other way, at what the budget leaves beside this pass's own sound and
// container.
void AimNextPass(const OutputFile& output, SizeRun& run, const PassBytes& pass) {
  const int64_t budget = output.steer.Active()   ? output.steer.Budget()
                         : output.restart.Done() ? output.restart.Budget()
                                                 : 0;
  const int64_t room = run.plan.targetBytes - (pass.file - pass.video);
  if (budget <= 0 || pass.video <= 0 || room <= 0) return;
  run.aimVideoBytes = static_cast<int64_t>(static_cast<double>(budget) * room / pass.video);
}

// The rate a pass was converted at, for the next one to scale: a restarted
// pass's rest had a rate of its own, so its average over the clip.
int64_t RateOfPass(const OutputFile& output, const SizeRun& run) {
  if (!output.restart.Done() || run.job.seconds <= 0) return run.videoRate;
  return static_cast<int64_t>(output.restart.AskedBytes() * 8 / run.job.seconds);
}

// A pass that came out over the limit, or under the least it should fill:
// true, with the next pass's rate in `run`, when another pass can do better;
// else false with the job's reason. Each pass aims at the limit from the
// bytes the last one wrote, so a second pass nearly always lands.
bool AnotherPass(JobContext& job, SizeRun& run) {
  const OutputFile& output = job.output;
  if (output.underLimit) {
    PassBytes pass;
    // A steered pass was given more than its first rate by the end: the
    // next one starts from there.
    pass.videoRate = std::max(RateOfPass(output, run), output.steer.Rate());
    pass.video = output.videoBytes;
    pass.file = output.finishedBytes;
    const int64_t next = NextPassRate(run.job, run.plan, pass);
    AimNextPass(output, run, pass);
    if (next <= pass.videoRate) {
      // No higher rate is to be had (the asked one is reached): the same
      // pass again, kept whatever it comes to, rather than no file.
      run.keepAnySize = true;
      run.progressBase = run.reported;
      return true;
    }
    job.log.Log(AV_LOG_WARNING,
                "Pass %d at %lld b/s came to %lld bytes, under %lld of the limit of %lld: "
                "converting again at %lld b/s",
                run.pass, static_cast<long long>(pass.videoRate),
                static_cast<long long>(output.finishedBytes),
                static_cast<long long>(output.minBytes), static_cast<long long>(output.maxBytes),
                static_cast<long long>(next));
    run.videoRate = next;
    run.progressBase = run.reported;
    return true;
  }
  const bool finished = output.finishedBytes > output.maxBytes;
  // A pass stopped midway wrote only part of the video: the whole is
  // reckoned from the share of the source it got through.
  PassBytes pass;
  pass.videoRate = RateOfPass(output, run);
  pass.video = output.videoBytes;
  AVIOContext* pb = output.container ? output.container->pb : nullptr;
  pass.file = finished ? output.finishedBytes : pb ? avio_tell(pb) : 0;
  // The encoders hold pictures back (x264 about two seconds' worth), so the
  // share is that of the video packets written, not the source's progress.
  double share = job.progress;
  if (run.job.seconds > 0 && IsFormatType(run.job.formatType))
    share = output.videoPackets / (run.job.seconds * kFormats[run.job.formatType].frameRate);
  if (!finished && share > 0.05) {
    share = std::min(share, 1.0);
    pass.video = static_cast<int64_t>(pass.video / share);
    pass.file = static_cast<int64_t>(pass.file / share);
  }
  const int64_t next = run.pass < kMostPasses ? NextPassRate(run.job, run.plan, pass) : 0;
  AimNextPass(output, run, pass);
  if (next <= 0 || next >= pass.videoRate) {
    job.log.Fail(
        "The file would be larger than the limit of %lld bytes even at %lld b/s; "
        "choose a smaller picture or a larger limit",
        static_cast<long long>(output.maxBytes), static_cast<long long>(pass.videoRate));
    return false;
  }
  job.log.Log(AV_LOG_WARNING,
              "Pass %d at %lld b/s came to %lld bytes %s, over the limit of %lld: "
              "converting again at %lld b/s",
              run.pass, static_cast<long long>(pass.videoRate), static_cast<long long>(pass.file),
              finished ? "in all" : "by its share", static_cast<long long>(output.maxBytes),
              static_cast<long long>(next));
  run.videoRate = next;
  run.progressBase = run.reported;
  return true;
}

// The TolvixOptions flags this engine carries out.
constexpr uint32_t kKnownOptionFlags = TOLVIX_OPT_TURN_SIZE | TOLVIX_OPT_SUBTITLE_RESTYLE;

int32_t Convert(JobContext& job, const TaskItem& task, const std::string& srcFile,
                const std::string& destFile, ProgressCallback callback, void* context,
                SizeRun& run) {
  job.log.Log(AV_LOG_INFO, "Converting to %s (profile %d, %dx%d)", destFile.c_str(),
              task.formatType, task.width, task.height);
  // However the conversion ends, the encode thread has stopped before the
  // driver reads what the pass wrote.
  struct StopEncodingAtEnd {
    JobContext& job;
    ~StopEncodingAtEnd() { job.StopEncoding(); }
  } stopEncoding{job};
  if (!SetUpConversion(job, task, srcFile.c_str(), destFile.c_str(), run)) return 0;
  if (!StartDecoding(job)) return 0;
  for (int64_t counter = 0;; ++counter) {
    bool goOn = ConversionStep(job);
    if (callback && counter % 100 == 0) {
      // A further pass carries on from where the last one left the report,
      // so the progress runs once from 0 to 1.
      const double shown =
          run.progressBase + (1.0 - run.progressBase) * std::clamp(job.progress, 0.0, 1.0);
      run.reported = std::max(run.reported, shown);
      callback(context, run.reported);
    }
    if (!goOn || CancelRequested(job)) break;
  }
  if (CancelRequested(job)) {
    job.log.Fail("Cancelled");
    return 0;
  }
  // A source that stopped short is left as a cancel leaves it: what was
  // written stays, unfinished.
  if (job.output.writeFailed || job.failed || !DecodingSucceeded(job) ||
      !SourceReadToItsEnd(job) || !FinishOutput(job))
    return 0;
  if (callback) callback(context, 1.0);
  return 1;
}

// The caller's record as this engine reads it: what lies past this
// engine's own record must be zero, since it would ask for something the
// engine does not know; bytes the caller's shorter record lacks are zero.
bool ReadOptions(const TolvixOptions* given, TolvixOptions* options) {
  *options = TolvixOptions{};
  options->structSize = sizeof(TolvixOptions);
  options->version = TOLVIX_OPTIONS_VERSION;
  if (!given) return true;
  constexpr size_t kHead = offsetof(TolvixOptions, flags);
  if (given->version != TOLVIX_OPTIONS_VERSION || given->structSize < kHead) {
    lastError = "The conversion options are of a version this engine does not know";
    return false;
  }
  const size_t known = std::min<size_t>(given->structSize, sizeof(TolvixOptions));
  std::memcpy(reinterpret_cast<char*>(options) + kHead, reinterpret_cast<const char*>(given) + kHead,
              known - kHead);
  const char* extra = reinterpret_cast<const char*>(given);
  for (size_t at = sizeof(TolvixOptions); at < given->structSize; ++at) {
    if (extra[at] != 0) {
      lastError = "The conversion options ask for something this engine cannot do";
      return false;
    }
  }
  if (options->flags & ~kKnownOptionFlags) {
    lastError = "The conversion options ask for something this engine cannot do";
    return false;
  }
  options->structSize = sizeof(TolvixOptions);
  return true;
}

// Conversions running in this process at once: the window runs several.
std::atomic<int> conversionsRunning{0};

struct CountedConversion {
  CountedConversion() { ++conversionsRunning; }
  ~CountedConversion() { --conversionsRunning; }
  CountedConversion(const CountedConversion&) = delete;
  CountedConversion& operator=(const CountedConversion&) = delete;
};

// A picture up to CIF is cheap to scale, and where the decoders' threads
// keep every core busy, cutting it into slices for helpers costs more in
// hand-offs than it saves (two cores, or a conversion per core). A lone
// conversion on a machine of many cores is the other case: the decoder
// finishes early, and the job's thread, which scales, encodes and does all
// of the sound one picture after another, is the wall time. The scaler's
// slices give the same pictures as one thread; four of them took the easy
// 720p clip into 3gp and mp4 in 0.81 to 0.83 x the time alone on fifteen
// cores (bench/README.md).
constexpr int kCoresPerSmallPictureJob = 8;
constexpr int kSmallPictureHelpers = 4;

int32_t RunConversion(const TaskItem* task, const TolvixOptions* givenOptions,
                      ProgressCallback callback, void* context) {
  const CountedConversion counted;
  lastError.clear();
  // Room for the reason while there is memory: a job stopped because there
  // was none must still be able to say so.
  lastError.reserve(256);
  if (callback) callback(context, 0.0);
  if (!task) {
    lastError = "No task was given";
    return 0;
  }
  TolvixOptions options;
  if (!ReadOptions(givenOptions, &options)) return 0;
  av_log(nullptr, AV_LOG_WARNING, "ConvertVideo %d\n", task->bitRate);

  // The job's fields are read once, here.
  const std::string srcFile = FieldText(task->srcFile);
  const std::string destFile = FieldText(task->destFile);
  const TaskItem fields = *task;
  SizeRun run;
  run.maxBytes = options.maxBytes;
  int32_t result = 0;
  for (;; ++run.pass) {
    auto job = std::make_unique<JobContext>(srcFile);
    job->cancelRecord = static_cast<const TaskItem*>(context);
    job->options = options;
    bool again = false;
    {
      JobLogScope scope(job->log);
      result = Convert(*job, fields, srcFile, destFile, callback, context, run);
      const RateSteer& steer = job->output.steer;
      if (steer.Active())
        job->log.Log(AV_LOG_INFO,
                     "Pass %d steered the video rate %d times, last to %lld b/s: the video "
                     "came to %lld bytes of its %lld",
                     run.pass, steer.Changes(), static_cast<long long>(steer.Rate()),
                     static_cast<long long>(job->output.videoBytes),
                     static_cast<long long>(steer.Budget()));
      if (const RateRestart& restart = job->output.restart; restart.Done())
        job->log.Log(AV_LOG_INFO,
                     "Pass %d restarted its encoder: the rest came to %.3f of its rate, the "
                     "video to %lld bytes of its %lld",
                     run.pass, restart.RestLanding(job->output.videoBytes),
                     static_cast<long long>(job->output.videoBytes),
                     static_cast<long long>(restart.Budget()));
      if (!result && (job->output.overLimit || job->output.underLimit) && !CancelRequested(*job))
        again = AnotherPass(*job, run);
      if (!result && !again && job->log.Reason().empty()) {
        const char* doing = job->unloggedFailure.load();
        if (doing && *doing)
          job->log.Fail("Out of memory while %s", doing);
        else if (doing)
          job->log.Fail("%s", kStoppedInternally);
        else
          job->log.Fail("The conversion failed");
      }
    }
    if (!result && !again) lastError = job->log.Reason();
    job.reset();  // the fixed release order, see ~JobContext; the part file goes
    if (!again) break;
  }
  return result;
}

}  // namespace

JobContext::JobContext(std::string name)
    : log(std::move(name)),
      decodedPicture(av_frame_alloc()),
      decodedAudio(av_frame_alloc()),
      packet(av_packet_alloc()) {
  output.log = &log;
}

void JobContext::StopDecoding() {
  // A decode thread waiting for the audio thread's room goes on first.
  if (audioWork) audioWork->CloseInput();
  if (decoding) decoding->Stop();
  decoding.reset();
}

void JobContext::StopEncoding() {
  if (encodeWork) encodeWork->Stop();
  encodeWork.reset();
}

JobContext::~JobContext() {
  StopDecoding();
  StopEncoding();
  audioWork.reset();
  lookahead.clear();
  pictures.scaler.reset();
  subtitles.reset();
  resampler.reset();
  CloseOutput(output);
  CloseSource(*this);
  av_channel_layout_uninit(&resamplerInLayout);
}

int PictureHelperThreads(int width, int height) {
  if (!IsSmallPicture(width, height)) return 0;
  // The bench and the tests ask for helpers on any machine.
  if (const char* asked = std::getenv("TOLVIX_SMALL_PICTURE_HELPERS")) {
    const int helpers = std::atoi(asked);
    if (helpers >= 1 && helpers <= 16) return helpers;
  }
  const int running = std::max(1, conversionsRunning.load());
  return av_cpu_count() / running >= kCoresPerSmallPictureJob ? kSmallPictureHelpers : 1;
}

// The job's thread scales, burns subtitles and waits for the audio thread's
// batches; with the video encoder on a thread of its own, it does that while
// the encoder works. The phone encoders are where that pays: they encode one
// picture after another on the calling thread, where x264 has threads of
// its own. The easy 720p clip took 0.76 x the time into mp4 and 0.89 x into
// 3gp on fifteen cores, hd 0.99 x; on two and four cores, where the
// decoder's threads keep every core busy, the time was the same either way
// (0.97 to 1.01 x; bench/README.md).
bool EncodesOnItsOwnThread(const JobContext& job) {
  const AVCodecContext* encoder = job.output.videoEncoder.get();
  if (!encoder) return false;
  if (const char* asked = std::getenv("TOLVIX_ENCODE_THREAD")) return std::strcmp(asked, "1") == 0;
  return encoder->codec_id != AV_CODEC_ID_H264;
}

bool CancelRequested(const JobContext& job) {
  // The application writes the flag from its own thread.
  return job.cancelRecord && tolvix::CancelRequested(*job.cancelRecord);
}

void RaiseProgress(JobContext& job, double candidate) {
  if (candidate > job.progress) job.progress = candidate;
}

void SideThreadFailed(JobContext& job, const char* outOfMemoryWhile) noexcept {
  try {
    if (outOfMemoryWhile)
      FailOutOfMemory(job, outOfMemoryWhile);
    else if (!job.failed)
      job.log.Fail("%s", kStoppedInternally);
  } catch (...) {
    // A thread's first allocations come from a heap of its own, which a
    // process near its cap may not grow even for the line: an allocation
    // that failed in the encoder, then again in the reason's text, ended
    // the process.
    job.unloggedFailure = outOfMemoryWhile ? outOfMemoryWhile : "";
  }
  job.failed = true;
}

void FailOutOfMemory(JobContext& job, const char* doing) {
  if (job.failed || job.output.writeFailed) return;
  job.failed = true;
  job.log.Fail("Out of memory while %s", doing);
}

}  // namespace tolvix

namespace {

// A front end's question about one source: 1 when `ask` answers yes, else 0
// with the reason for TolvixLastError; nothing escapes the C entry point.
template <typename Ask>
int32_t OnSource(const char* path, const Ask& ask) {
  try {
    tolvix::lastError.clear();
    if (!path) {
      tolvix::lastError = "No file was given";
      return 0;
    }
    tolvix::JobContext job(path);
    bool yes;
    {
      tolvix::JobLogScope scope(job.log);
      yes = ask(job);
    }
    if (!yes) tolvix::lastError = job.log.Reason();
    return yes ? 1 : 0;
  } catch (...) {
    tolvix::lastError = tolvix::kStoppedInternally;
    return 0;
  }
}

}  // namespace

extern "C" TOLVIX_API int32_t ConvertVideoWith(TaskItem* job, const TolvixOptions* options,
                                               ProgressCallback callback, void* context) {
  try {
    return tolvix::RunConversion(job, options, callback, context);
  } catch (...) {
    av_log(nullptr, AV_LOG_ERROR, "ConvertVideo %s\n", tolvix::kStoppedInternally);
    try {
      tolvix::lastError = tolvix::kStoppedInternally;  // fits the room reserved at the start
    } catch (...) {
    }
    return 0;
  }
}

extern "C" TOLVIX_API int32_t ConvertVideo(TaskItem* job, ProgressCallback callback,
                                           void* context) {
  return ConvertVideoWith(job, nullptr, callback, context);
}

extern "C" TOLVIX_API const char* TolvixLastError(void) { return tolvix::lastError.c_str(); }

extern "C" TOLVIX_API int32_t TolvixSourcePicture(const char* path, double at, int32_t flags,
                                                  int32_t maxWidth, int32_t maxHeight,
                                                  uint8_t* rgb, int32_t bufferSize,
                                                  int32_t* width, int32_t* height) {
  return OnSource(path, [&](tolvix::JobContext& job) {
    return tolvix::TakeSourcePicture(job, path, at, flags, maxWidth, maxHeight, rgb, bufferSize,
                                     width, height);
  });
}

extern "C" TOLVIX_API int32_t TolvixLastErrorCode(void) {
  // Found from the reason's words in the one table of reasons, so that a
  // line and its code never drift apart.
  try {
    return tolvix::ReasonCode(tolvix::lastError);
  } catch (...) {
    return 0;
  }
}

extern "C" TOLVIX_API int32_t IsValidFormat(const char* path) {
  return OnSource(path, [&](tolvix::JobContext& job) { return tolvix::ProbeSource(job, path); });
}
