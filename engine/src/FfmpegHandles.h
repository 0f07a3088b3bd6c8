// SPDX-License-Identifier: GPL-3.0-or-later
// FfmpegHandles.h - move-only owners of the FFmpeg handles a conversion uses.
//
// Each handle type gets one deleter, so the way an object is released is
// written once and holds on every path. Codec contexts are closed under the
// process-wide codec lock, as they are opened.
#pragma once

#include <memory>
#include <mutex>

#include "CodecLock.h"
#include "FileIo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tolvix {

// The library leaves a file it did not open itself to its owner.
struct InputContextDeleter {
  void operator()(AVFormatContext* c) const {
    AVIOContext* pb = c->flags & AVFMT_FLAG_CUSTOM_IO ? c->pb : nullptr;
    avformat_close_input(&c);
    CloseFileIo(&pb);
  }
};
// Closes the file the muxer wrote to, then frees the context with its
// streams.
struct OutputContextDeleter {
  void operator()(AVFormatContext* c) const {
    CloseFileIo(&c->pb);
    avformat_free_context(c);
  }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const {
    std::lock_guard lock(CodecLock());
    avcodec_free_context(&c);
  }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResamplerDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct AudioFifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

}  // namespace tolvix
