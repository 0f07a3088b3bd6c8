// SPDX-License-Identifier: GPL-3.0-or-later
// TolvixLimits.h - how much of a source the engine takes on, and how far an
// output may outgrow it. A damaged or hostile file must fail with a reason
// instead of taking gigabytes of memory or hours of work; every figure that
// guards against that lives here, next to the others.
#pragma once

#include <cstdint>

namespace tolvix {

// Largest picture a decoder may return. Each picture of a frame-threaded
// decoder is held once per thread, so this bounds the decoders' memory too.
inline constexpr int kMaxDecodedSide = 8192;
inline constexpr int64_t kMaxDecodedPixels = int64_t{kMaxDecodedSide} * kMaxDecodedSide;

// Memory the decoded pictures of one job may take: the video decoder's
// (each of its threads holds the picture it makes and one it builds on) and
// the pictures handed on to be scaled and encoded, the one being encoded
// included. Larger pictures get fewer decoder threads and a shorter queue,
// down to one thread and one picture handed on; a picture too large even
// for that, more than a third of this (a 16-bit RGBA picture of 8192x8192
// is 512 MB), is refused. With the rest of a job (the scaler, the encoder
// of an hd picture, the audio), any source the other limits allow is
// converted in less than 1.5 GB.
inline constexpr int64_t kDecodedPicturesBudget = 1024LL * 1024 * 1024;
inline constexpr int64_t kMaxDecodedPictureBytes = kDecodedPicturesBudget / 3;

// Streams a source may list. Reading the stream information opens a decoder
// for every stream, so a file with hundreds of them costs gigabytes before
// the two that are converted are even chosen.
inline constexpr unsigned kMaxSourceStreams = 64;

// Bytes the container may read before its streams are known. Attachments
// (fonts, cover pictures) are read whole into memory when the header is, and
// a real header, even the index of a long film, stays far below this.
inline constexpr int64_t kMaxHeaderBytes = 128LL * 1024 * 1024;

// Source audio rates the resampler takes. Its filter and its output grow
// with the ratio of the rates: a header that claims hundreds of MHz takes
// gigabytes to set up, and one of a few Hz turns a small file into hours of
// output. Real recordings lie far inside.
inline constexpr int kMinSourceRate = 1000;
inline constexpr int kMaxSourceRate = 768000;

// Timestamps further apart than this are a break in the recording (files
// joined together, a damaged clock), never a still picture or a silence to
// hold; microseconds. No picture is repeated, and no silence inserted, for
// longer than this in a row.
inline constexpr int64_t kLongestHold = 10 * 1000000LL;

// An output may run at most this many times its source's declared duration
// plus the slack (microseconds); past that the source's timestamps are
// taken to be broken and the conversion fails.
inline constexpr int64_t kOutputLengthFactor = 2;
inline constexpr int64_t kOutputLengthSlack = 60 * 1000000LL;

}  // namespace tolvix
