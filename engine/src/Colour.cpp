// SPDX-License-Identifier: GPL-3.0-or-later
// Colour.cpp - colour spaces of the source and the output, the tags that say
// them, and the tone mapping of HDR pictures (see Colour.h).
#include "Colour.h"

#include <cstring>
#include <string>
#include <vector>

#include "JobContext.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

namespace tolvix {
namespace {

// Works out which colour space a picture is in and which one the output gets, writes that choice
// into the encoder's fields and MPEG-4 header, and builds the libavfilter graphs that convert
// between the two. Tags that say nothing are first replaced by a guess from the picture's height,
// so later decisions work on usable codes. NeedsZscale steers both the output's primaries and
// whether a conversion can be skipped. The graph makers print the codes of the same source and
// output pair into a filter string, and RunColourGraph then passes pictures through one at a time.
bool Unsaid(AVColorSpace matrix) {
  return matrix == AVCOL_SPC_UNSPECIFIED || matrix == AVCOL_SPC_RESERVED ||
         matrix >= AVCOL_SPC_NB;
}

// The SDR primaries that players show as they are, without converting them.
bool SdrPrimaries(AVColorPrimaries primaries) {
  switch (primaries) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_BT470M:
    case AVCOL_PRI_BT470BG:
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M:
      return true;
    // BT.2020 and P3 land here, but so do rarer ones such as AVCOL_PRI_FILM, for which
    // OutputColour falls back to the primaries assumed from the height.
    default:
      return false;
  }
}

// Several tags share one set of coefficients, which is why NeedsNoConversion compares the results
// of this function and not the tags: BT.470 BG and SMPTE 170M come out equal.
int SwsMatrix(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:  // BT.470 BG and SMPTE 170M: both BT.601
      return SWS_CS_ITU601;
  }
}

bool IsFullRangeFormat(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
         format == AV_PIX_FMT_YUVJ411P;
}

// A bit writer for the few bits of a header that are rewritten.
class Bits {
 public:
  // Writes the low `count` bits of `value`, highest first, as MPEG headers are read: Put(5, 3)
  // appends 1, 0, 1. Bits above `count` are dropped.
  void Put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      // A new byte starts as zero, so only the one bits need setting afterwards.
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  bool Aligned() const { return used_ % 8 == 0; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

// Reads bits highest first, the counterpart of Bits. It only borrows the data, which must outlive
// it.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Get(int count, unsigned* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
      // Checked for each bit, so a header cut short ends in false instead of a read past its end;
      // `value` then holds just the bits read so far.
      if (at_ / 8 >= size_) return false;
      *value = *value << 1 | (data_[at_ / 8] >> (7 - at_ % 8) & 1);
      ++at_;
    }
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Gives the offset of the first 00 00 01 prefix at or after `from` whose next byte is `code`; a
// negative code accepts any byte. `size` means none was found, which callers can also use as the
// end of the data.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from, int code) {
  // The code byte must lie inside the data too, hence i + 3; data under four bytes never enters
  // the loop.
  for (size_t i = from; i + 3 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (code < 0 || data[i + 3] == code))
      return i;
  return size;
}

// The content's brightest light in nits, as far as the pictures or the
// stream declare it.
double DeclaredPeak(const AVFrame* picture, const AVStream* stream) {
  // The picture's own side data goes before the stream's, and in each the content's light level
  // before the mastering display, which says only what the screen could show.
  if (const AVFrameSideData* data =
          av_frame_get_side_data(picture, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
    const auto* level = reinterpret_cast<const AVContentLightMetadata*>(data->data);
    // A MaxCLL of 0 means unknown, so the search goes on.
    if (level->MaxCLL > 0) return level->MaxCLL;
  }
  if (const AVFrameSideData* data =
          av_frame_get_side_data(picture, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
    const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(data->data);
    if (display->has_luminance && av_q2d(display->max_luminance) > 0)
      return av_q2d(display->max_luminance);
  }
  if (!stream) return 0;
  size_t size = 0;
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  // FFmpeg 7 moved stream side data into the codec parameters. Both variants of this lambda set
  // `size` along with the pointer they return, so the checks below serve either.
  auto side = [&](AVPacketSideDataType type) -> const uint8_t* {
    const AVPacketSideData* data = av_packet_side_data_get(
        stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, type);
    size = data ? data->size : 0;
    return data ? data->data : nullptr;
  };
#else
  auto side = [&](AVPacketSideDataType type) {
    return av_stream_get_side_data(stream, type, &size);
  };
#endif
  // The initialiser runs before the condition, so `size` belongs to this lookup when it is
  // compared; a block shorter than the structure is ignored.
  if (const uint8_t* data = side(AV_PKT_DATA_CONTENT_LIGHT_LEVEL);
      data && size >= sizeof(AVContentLightMetadata)) {
    const auto* level = reinterpret_cast<const AVContentLightMetadata*>(data);
    if (level->MaxCLL > 0) return level->MaxCLL;
  }
  if (const uint8_t* data = side(AV_PKT_DATA_MASTERING_DISPLAY_METADATA);
      data && size >= sizeof(AVMasteringDisplayMetadata)) {
    const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(data);
    if (display->has_luminance && av_q2d(display->max_luminance) > 0)
      return av_q2d(display->max_luminance);
  }
  // 0 tells NewToneMapper that nothing was declared, and it then picks its own default.
  return 0;
}

}  // namespace

ColourSpace AssumedColour(int lines) {
  if (lines >= 720)
    return {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AVCOL_PRI_BT709, AVCOL_TRC_BT709};
  return {AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M};
}

ColourSpace SourceColour(AVColorSpace matrix, AVColorRange range, AVColorPrimaries primaries,
                         AVColorTransferCharacteristic transfer, int height,
                         AVPixelFormat format) {
  // Each field is filled in on its own: a 1080-line picture tagged with the BT.2020 matrix but no
  // transfer keeps that matrix and gets BT.709's transfer, so IsHdr is false for it.
  const ColourSpace assumed = AssumedColour(height);
  ColourSpace colour;
  colour.matrix = Unsaid(matrix) ? assumed.matrix : matrix;
  // An unspecified range counts as limited.
  colour.range = IsFullRangeFormat(format) || range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG
                                                                        : AVCOL_RANGE_MPEG;
  // Primaries and transfer have a second reserved code, 0, whereas 0 as a matrix means RGB and so
  // counts as said in Unsaid.
  colour.primaries = primaries == AVCOL_PRI_UNSPECIFIED || primaries == AVCOL_PRI_RESERVED ||
                             primaries == AVCOL_PRI_RESERVED0 || primaries >= AVCOL_PRI_NB
                         ? assumed.primaries
                         : primaries;
  colour.transfer = transfer == AVCOL_TRC_UNSPECIFIED || transfer == AVCOL_TRC_RESERVED ||
                            transfer == AVCOL_TRC_RESERVED0 || transfer >= AVCOL_TRC_NB
                        ? assumed.transfer
                        : transfer;
  return colour;
}

ColourSpace SourceColour(const AVFrame* picture) {
  return SourceColour(picture->colorspace, picture->color_range, picture->color_primaries,
                      picture->color_trc, picture->height,
                      static_cast<AVPixelFormat>(picture->format));
}

ColourSpace SourceColour(const AVCodecContext* decoder) {
  return SourceColour(decoder->colorspace, decoder->color_range, decoder->color_primaries,
                      decoder->color_trc, decoder->height, decoder->pix_fmt);
}

bool IsHdr(const ColourSpace& colour) {
  // The transfer alone decides; BT.2020 primaries with an SDR transfer are wide gamut but not HDR.
  return colour.transfer == AVCOL_TRC_SMPTE2084 || colour.transfer == AVCOL_TRC_ARIB_STD_B67;
}

bool NeedsZscale(const ColourSpace& colour) {
  if (IsHdr(colour)) return true;
  switch (colour.primaries) {
    case AVCOL_PRI_BT2020:
    case AVCOL_PRI_SMPTE431:
    case AVCOL_PRI_SMPTE432:
      return true;
    default:
      return false;
  }
}

ColourSpace OutputColour(const ColourSpace& source, int height) {
  // Matrix, range and transfer depend on the output's height alone. A 1080-line PQ source written
  // at 480 lines gets SMPTE 170M's matrix and transfer, with BT.709 primaries from the step below.
  ColourSpace output = AssumedColour(height);
  // Wide primaries (HDR's among them) are converted to BT.709's, which
  // phones show, SD or HD; the SDR families' are left as they are.
  if (NeedsZscale(source))
    output.primaries = AVCOL_PRI_BT709;
  else if (SdrPrimaries(source.primaries))
    output.primaries = source.primaries;
  return output;
}

// Transfer and primaries are not compared: among SDR sources without wide primaries, a difference
// in them alone does not call for a conversion.
bool NeedsNoConversion(const ColourSpace& source, const ColourSpace& output) {
  return !NeedsZscale(source) && source.range == output.range &&
         SwsMatrix(source.matrix) == SwsMatrix(output.matrix);
}

void TagEncoder(AVCodecContext* encoder, const ColourSpace& output) {
  encoder->colorspace = output.matrix;
  encoder->color_range = output.range;
  encoder->color_primaries = output.primaries;
  encoder->color_trc = output.transfer;
}

bool TagEncoderHeader(AVCodecContext* encoder, const ColourSpace& output) {
  // False is kept for a failed allocation. Any header that is missing, cut short or not as
  // expected returns true with the extradata untouched, since nothing reaches the encoder before
  // the new copy is complete.
  if (encoder->codec_id != AV_CODEC_ID_MPEG4 || !encoder->extradata) return true;
  const uint8_t* data = encoder->extradata;
  const size_t size = encoder->extradata_size;
  // The visual object header: its identifier, the object type (1: video),
  // then the video signal type, which this encoder always leaves out.
  const size_t header = FindStartCode(data, size, 0, 0xB5);
  if (header == size) return true;
  const size_t body = header + 4;
  // Starts behind the four bytes 00 00 01 B5. The fields are copied bit by bit because the
  // inserted ones shift whatever follows off its old byte positions.
  BitReader in(data + body, size - body);
  Bits out;
  unsigned identified = 0, value = 0, type = 0, signal = 0;
  if (!in.Get(1, &identified)) return true;
  out.Put(identified, 1);
  if (identified) {
    if (!in.Get(7, &value)) return true;  // version and priority
    out.Put(value, 7);
  }
  // A header that already has its signal type is left alone, so a second call changes nothing.
  if (!in.Get(4, &type) || type != 1 || !in.Get(1, &signal) || signal) return true;
  out.Put(type, 4);
  out.Put(1, 1);  // video signal type follows
  out.Put(5, 3);  // video format: unspecified
  out.Put(output.range == AVCOL_RANGE_JPEG, 1);
  out.Put(1, 1);  // colour description follows
  // FFmpeg's enum values are the standard's own code points, so they are written as they are.
  out.Put(output.primaries, 8);
  out.Put(output.transfer, 8);
  // With an identifier this makes 42 bits; the zero and five ones after it bring them to 48, six
  // bytes. Without one it is 35 bits, then a zero and four ones, five bytes.
  out.Put(output.matrix, 8);
  // next_start_code(): a zero, then ones up to the byte boundary.
  out.Put(0, 1);
  while (!out.Aligned()) out.Put(1, 1);
  // The old header's remaining bytes, up to the next start code of any kind, are replaced by the
  // new ones. If none follows, `rest` equals `size` and nothing is appended after the header.
  const size_t rest = FindStartCode(data, size, body, -1);
  std::vector<uint8_t> rewritten(data, data + body);
  rewritten.insert(rewritten.end(), out.Bytes().begin(), out.Bytes().end());
  rewritten.insert(rewritten.end(), data + rest, data + size);
  // libavcodec frees extradata itself, so it must come from its own allocator, and it expects
  // zeroed padding behind the data that extradata_size does not count.
  auto* copy = static_cast<uint8_t*>(av_mallocz(rewritten.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  // Tested before the old extradata is freed, so on failure the encoder keeps what it had.
  if (!copy) return false;
  std::memcpy(copy, rewritten.data(), rewritten.size());
  av_free(encoder->extradata);
  encoder->extradata = copy;
  encoder->extradata_size = static_cast<int>(rewritten.size());
  return true;
}

ColourSpace JobOutputColour(const JobContext& job) {
  const AVCodecContext* encoder = job.output.videoEncoder.get();
  // The source's height only fills in its missing tags; the encoder's height chooses the output's
  // colour space. The video encoder must exist here.
  const ColourSpace source = job.videoDecoder ? SourceColour(job.videoDecoder.get())
                                              : AssumedColour(encoder->height);
  return OutputColour(source, encoder->height);
}

bool TagOutput(JobContext& job) {
  OutputFile& output = job.output;
  AVCodecContext* encoder = output.videoEncoder.get();
  // Having nothing to tag counts as success.
  if (!encoder || encoder->codec_id != AV_CODEC_ID_MPEG4) return true;
  // The order matters: the stream's parameters hold their own copy of the extradata, so they have
  // to be taken after the header is rewritten.
  if (!TagEncoderHeader(encoder, JobOutputColour(job)) ||
      avcodec_parameters_from_context(output.videoOutStream->codecpar, encoder) < 0) {
    FailOutOfMemory(job, "tagging the colour space");
    return false;
  }
  return true;
}

bool SetScalerColour(SwsContext* scaler, const ColourSpace& source, const ColourSpace& output) {
  // The last three arguments leave the picture's look alone: brightness 0, and contrast and
  // saturation 1.0 in 16.16 fixed point (1 << 16).
  return sws_setColorspaceDetails(scaler, sws_getCoefficients(SwsMatrix(source.matrix)),
                                  source.range == AVCOL_RANGE_JPEG,
                                  sws_getCoefficients(SwsMatrix(output.matrix)),
                                  output.range == AVCOL_RANGE_JPEG, 0, 1 << 16, 1 << 16) >= 0;
}

class ColourGraph {
 public:
  // Freeing the graph frees its filters, so `source` and `sink` are plain borrowed pointers.
  ~ColourGraph() { avfilter_graph_free(&graph); }
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
};

// Defined here because the header only declares ColourGraph, and delete needs the complete type.
void ColourGraphDeleter::operator()(ColourGraph* graph) const { delete graph; }

namespace {

// The graph `filters` between a source for pictures of width x height in
// `format` and a sink; the error (an AVERROR) when it cannot be made.
int MakeGraph(ColourGraphPtr& made, int width, int height, int format, int threads,
              const char* filters) {
  // Owned from the start, so each return below that does not hand it over frees it.
  ColourGraphPtr graph(new ColourGraph);
  graph->graph = avfilter_graph_alloc();
  if (!graph->graph) return AVERROR(ENOMEM);
  // Has to be set before the first filter is added to take effect.
  graph->graph->nb_threads = threads;
  char sourceArgs[160];
  snprintf(sourceArgs, sizeof sourceArgs,
           "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", width, height, format);
  int ret = avfilter_graph_create_filter(&graph->source, avfilter_get_by_name("buffer"), "in",
                                         sourceArgs, nullptr, graph->graph);
  if (ret >= 0)
    ret = avfilter_graph_create_filter(&graph->sink, avfilter_get_by_name("buffersink"), "out",
                                       nullptr, nullptr, graph->graph);
  // Allocated even after an earlier failure, so that the two frees below serve every path.
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (ret >= 0 && (!outputs || !inputs)) ret = AVERROR(ENOMEM);
  if (ret >= 0) {
    // The names are seen from the filter string's side: what the buffer source puts out is the
    // string's input "in", and the sink takes its output "out". They are duplicated because
    // avfilter_inout_free frees them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = graph->source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = graph->sink;
    if (!outputs->name || !inputs->name) ret = AVERROR(ENOMEM);
  }
  // The parser takes both lists by address and leaves in them what it did not link, which is then
  // freed.
  if (ret >= 0) ret = avfilter_graph_parse_ptr(graph->graph, filters, &inputs, &outputs, nullptr);
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (ret >= 0) ret = avfilter_graph_config(graph->graph, nullptr);
  // `made` is set only once the graph is configured, so a caller's pointer stays null after any
  // error.
  if (ret >= 0) made = std::move(graph);
  return ret;
}

}  // namespace

ColourGraphPtr NewToneMapper(JobContext& job, const AVFrame* first, const ColourSpace& source,
                             const ColourSpace& output, int width, int height) {
  // In linear light with 100 nits at 1.0 (the filters' reference white), the
  // peak is what the content declares; HLG's signal is relative to the
  // display, so its peak is the display's white. Without a declaration,
  // PQ content is taken to be mastered for 1000 nits, as phones do.
  const bool hlg = source.transfer == AVCOL_TRC_ARIB_STD_B67;
  if (!IsHdr(source)) {
    // SDR of wide primaries: the gamut converted in linear light.
    char filters[512];
    snprintf(filters, sizeof filters,
             "zscale=w=%d:h=%d:filter=bicubic:tin=%d:min=%d:pin=%d:rin=%s:t=%d:m=%d:p=%d:"
             "r=limited:d=error_diffusion,format=yuv420p",
             width, height, source.transfer, source.matrix, source.primaries,
             source.range == AVCOL_RANGE_JPEG ? "full" : "limited", output.transfer,
             output.matrix, output.primaries);
    ColourGraphPtr graph;
    // The graph takes pictures of the first one's size and format; zscale inside it does the
    // scaling to width x height.
    const int ret = MakeGraph(graph, first->width, first->height, first->format,
                              PictureHelperThreads(width, height), filters);
    if (ret == AVERROR(ENOMEM)) {
      FailOutOfMemory(job, "setting up the colour conversion");
    } else if (ret < 0) {
      job.log.Fail("Cannot convert pictures from %s to %s: %s",
                   av_color_primaries_name(source.primaries),
                   av_color_primaries_name(output.primaries), ErrorText(ret).c_str());
    } else {
      job.log.Log(AV_LOG_INFO, "Pictures of %s primaries are converted to %s",
                  av_color_primaries_name(source.primaries),
                  av_color_primaries_name(output.primaries));
    }
    // Null if either failure above was reported.
    return graph;
  }
  double peak = hlg ? 100.0 : DeclaredPeak(first, job.videoStream);
  // The tonemap filter takes the peak as a multiple of 100 nits: a declared 4000 becomes 40, no
  // declaration 10, and a declared 50 is raised to 100 and becomes 1, as for HLG.
  if (peak <= 0) peak = 1000.0;
  if (peak < 100.0) peak = 100.0;
  // Hable's curve keeps the mid-tones' contrast (faces) and rolls the
  // highlights off instead of clipping them; desaturation is left off, since
  // the curve scales all three components by one factor and keeps the hue.
  char filters[1024];
  // The first zscale scales and makes the light linear, and the format after it asks for float
  // RGB, so values above 1.0 survive until tonemap. Primaries are converted while the light is
  // still linear. The last zscale applies the output's transfer, matrix and limited range,
  // spreading the rounding error to 8 bits by dithering.
  snprintf(filters, sizeof filters,
           "zscale=w=%d:h=%d:filter=bicubic:tin=%d:min=%d:pin=%d:rin=%s:t=linear:npl=100,"
           "format=gbrpf32le,zscale=p=%d,tonemap=hable:desat=0:peak=%g,"
           "zscale=t=%d:m=%d:r=limited:d=error_diffusion,format=yuv420p",
           width, height, source.transfer, source.matrix, source.primaries,
           source.range == AVCOL_RANGE_JPEG ? "full" : "limited", output.primaries, peak / 100.0,
           output.transfer, output.matrix);
  ColourGraphPtr graph;
  const int ret = MakeGraph(graph, first->width, first->height, first->format,
                            PictureHelperThreads(width, height), filters);
  if (ret < 0) {
    if (ret == AVERROR(ENOMEM))
      FailOutOfMemory(job, "setting up the tone mapping");
    else
      job.log.Fail("Cannot set up the tone mapping of %s pictures: %s", hlg ? "HLG" : "PQ",
                   ErrorText(ret).c_str());
    return nullptr;
  }
  job.log.Log(AV_LOG_INFO, "%s HDR pictures are tone-mapped to SDR (Hable, peak %.0f nits) in %s",
              hlg ? "HLG" : "PQ", peak, av_color_space_name(output.matrix));
  return graph;
}

ColourGraphPtr NewMatrixConverter(JobContext& job, const ColourSpace& source,
                                  const ColourSpace& output, int width, int height) {
  // The filter wants primaries and a transfer it knows even when it leaves
  // them as they are (fast): the output's stand in for any other.
  auto known = [&](const ColourSpace& colour) {
    // Works on a copy, so the matrix and the caller's ColourSpace stay as they were. A source with
    // a gamma 2.8 transfer, for instance, is described to the filter with the output's transfer.
    ColourSpace with = colour;
    if (!SdrPrimaries(with.primaries)) with.primaries = output.primaries;
    if (with.transfer != AVCOL_TRC_BT709 && with.transfer != AVCOL_TRC_SMPTE170M)
      with.transfer = output.transfer;
    return with;
  };
  const ColourSpace in = known(source), out = known(output);
  char filters[320];
  // Both ranges are written as limited whatever `source` and `output` say, so pictures must
  // already be limited range when they get here.
  snprintf(filters, sizeof filters,
           "colorspace=ispace=%d:irange=%d:iprimaries=%d:itrc=%d:space=%d:range=%d:primaries=%d:"
           "trc=%d:fast=1:format=%d",
           in.matrix, AVCOL_RANGE_MPEG, in.primaries, in.transfer, out.matrix, AVCOL_RANGE_MPEG,
           out.primaries, out.transfer, AV_PIX_FMT_YUV420P);
  ColourGraphPtr graph;
  // Input and output have the same size, since this filter does not scale; it runs on one thread.
  const int ret = MakeGraph(graph, width, height, AV_PIX_FMT_YUV420P, 1, filters);
  if (ret == AVERROR(ENOMEM)) {
    FailOutOfMemory(job, "setting up the colour conversion");
  } else if (ret < 0) {
    job.log.Fail("Cannot convert pictures from %s to %s: %s", av_color_space_name(source.matrix),
                 av_color_space_name(output.matrix), ErrorText(ret).c_str());
  }
  return graph;
}

int RunColourGraph(ColourGraph* graph, const AVFrame* picture, AVFrame* out) {
  // KEEP_REF makes the graph take its own reference and leave the caller's picture intact, which
  // is what makes the const_cast acceptable.
  int ret = av_buffersrc_add_frame_flags(graph->source, const_cast<AVFrame*>(picture),
                                         AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0) return ret;
  // The sink overwrites `out` without releasing it, so its old buffers have to be let go first. If
  // the add above fails, `out` still holds its earlier picture.
  av_frame_unref(out);
  return av_buffersink_get_frame(graph->sink, out);
}

}  // namespace tolvix
