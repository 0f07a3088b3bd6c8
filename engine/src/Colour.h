// SPDX-License-Identifier: GPL-3.0-or-later
// Colour.h - the colour side of the picture step: what colour space the
// source's pictures are in, the one every output is written in and tagged
// with, the scaler's conversion between them, and the tone mapping of HDR
// sources to SDR (Colour.cpp).
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tolvix {

struct JobContext;
struct OutputFile;

struct ColourSpace {
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  bool operator==(const ColourSpace&) const = default;
};

// What players take video of `lines` lines to be when it says nothing:
// BT.601 under 720 lines, BT.709 from 720 on, limited range. Phones and
// desktop players alike decide by that rule.
ColourSpace AssumedColour(int lines);

// The colour space of the source's pictures: what their tags say, and for
// what they leave unsaid, AssumedColour of their height. A yuvj* format is
// full range whatever the tag says.
ColourSpace SourceColour(AVColorSpace matrix, AVColorRange range, AVColorPrimaries primaries,
                         AVColorTransferCharacteristic transfer, int height,
                         AVPixelFormat format);
ColourSpace SourceColour(const AVFrame* picture);
ColourSpace SourceColour(const AVCodecContext* decoder);

// PQ (SMPTE ST 2084) or HLG (ARIB STD-B67): pictures that must be tone-mapped.
bool IsHdr(const ColourSpace& colour);
// Pictures that go through zscale rather than the scaler: HDR ones, and SDR
// ones of wider primaries than players show as they are (BT.2020 SDR, P3),
// whose gamut is converted to the output's.
bool NeedsZscale(const ColourSpace& colour);

// The colour space the output is written in: AssumedColour of its height,
// so that a player that honours tags and one that guesses show the same.
// Primaries are not converted between the SDR families (players do not
// either), so the tag keeps the source's; wider ones (HDR's among them) are
// converted to BT.709's.
ColourSpace OutputColour(const ColourSpace& source, int height);

// Whether pictures in `source` can go to the encoder without a colour
// conversion, in `output`.
bool NeedsNoConversion(const ColourSpace& source, const ColourSpace& output);

// The encoder's tags, set before it is opened (the H.264 VUI and the
// container's colr box come from them).
void TagEncoder(AVCodecContext* encoder, const ColourSpace& output);
// Encoders that leave the tags out of their own headers get them written
// in: MPEG-4 Part 2's video signal type, in its global header. After the
// encoder is opened, before the stream's parameters are taken from it.
bool TagEncoderHeader(AVCodecContext* encoder, const ColourSpace& output);

// The output's colour space for a job's source and encoder (decoder's tags,
// encoder's size).
ColourSpace JobOutputColour(const JobContext& job);
// After the encoders are opened: TagEncoderHeader for the video encoder,
// and the stream's parameters taken again from it.
bool TagOutput(JobContext& job);

// Sets the scaler's conversion from `source` to `output`; false when the
// scaler cannot take it.
bool SetScalerColour(SwsContext* scaler, const ColourSpace& source, const ColourSpace& output);

// A libavfilter graph from pictures like the first one given to it to
// yuv420p pictures of the output's colour space.
class ColourGraph;
struct ColourGraphDeleter {
  void operator()(ColourGraph* graph) const;
};
using ColourGraphPtr = std::unique_ptr<ColourGraph, ColourGraphDeleter>;

// Tone mapping of HDR pictures to SDR, scaled to width x height: zscale and
// tonemap (libzimg); for wide-gamut SDR pictures zscale's conversion of the
// primaries alone. Made from the first picture, which tells the content's
// peak; null (reason logged) when it cannot be made.
ColourGraphPtr NewToneMapper(JobContext& job, const AVFrame* first, const ColourSpace& source,
                             const ColourSpace& output, int width, int height);
// The change of matrix between SDR colour spaces (BT.709 and BT.601) of
// yuv420p pictures of width x height, limited range in and out: the
// colorspace filter's direct YUV-to-YUV conversion, primaries and transfer
// left as they are.
ColourGraphPtr NewMatrixConverter(JobContext& job, const ColourSpace& source,
                                  const ColourSpace& output, int width, int height);
// One picture through the graph into `out`; a negative AVERROR when it fails.
int RunColourGraph(ColourGraph* graph, const AVFrame* picture, AVFrame* out);

}  // namespace tolvix
