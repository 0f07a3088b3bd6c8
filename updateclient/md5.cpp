// SPDX-License-Identifier: GPL-3.0-or-later
// md5.cpp - RFC 1321 MD5, kept to the reference algorithm step for step; the
// block transform is written out round by round so that hashing a file runs
// at the speed of the system's md5sum.
#include "md5.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t kPadding[64] = {0x80};

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The length check of the reference code stays a hard stop even in release
// builds, where assert() would vanish; the callers pass 8, 16 and 64 only.
inline void CheckLength(unsigned int nLength) {
  if (nLength % 4 != 0) {
    std::fprintf(stderr, "Assertion failed: nLength %% 4 == 0\n");
    std::abort();
  }
}

// F in its select form: the same value as RFC 1321's (x & y) | (~x & z),
// one operation shorter.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The word and the constant are added before the round function so that the
// addition need not wait for b, the value computed one step earlier.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
  do {                                    \
    (a) += (x) + (uint32_t)(ac);          \
    (a) += f((b), (c), (d));              \
    (a) = RotateLeft((a), (s));           \
    (a) += (b);                           \
  } while (0)

// G's two halves share no bits, so its OR is a sum, and the half without b
// can be added early too.
#define MD5_STEP_G(a, b, c, d, x, s, ac)        \
  do {                                          \
    (a) += (x) + (uint32_t)(ac) + (~(d) & (c)); \
    (a) += ((d) & (b));                         \
    (a) = RotateLeft((a), (s));                 \
    (a) += (b);                                 \
  } while (0)

// The block steps are internal: only Init, Update and Final feed the digest.
void Md5Transform(Md5Context* context, const uint8_t block[64]);
void Md5Encode(uint8_t* output, const uint32_t* input, unsigned int nLength);
void Md5Decode(uint32_t* output, const uint8_t* input, unsigned int nLength);

}  // namespace

void Md5Init(Md5Context* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void Md5Update(Md5Context* context, const uint8_t* input, unsigned int inputLen) {
  unsigned int index = (context->count[0] >> 3) & 0x3F;
  if ((context->count[0] += (static_cast<uint32_t>(inputLen) << 3)) <
      (static_cast<uint32_t>(inputLen) << 3))
    context->count[1]++;
  context->count[1] += static_cast<uint32_t>(inputLen) >> 29;

  unsigned int partLen = 64 - index;
  unsigned int i = 0;
  if (inputLen >= partLen) {
    std::memcpy(&context->buffer[index], input, partLen);
    Md5Transform(context, context->buffer);
    for (i = partLen; i + 63 < inputLen; i += 64) Md5Transform(context, &input[i]);
    index = 0;
  }
  if (inputLen > i) std::memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void Md5Final(Md5Context* context) {
  uint8_t bits[8];
  Md5Encode(bits, context->count, 8);

  unsigned int index = (context->count[0] >> 3) & 0x3f;
  unsigned int padLen = (index < 56) ? (56 - index) : (120 - index);
  Md5Update(context, kPadding, padLen);
  Md5Update(context, bits, 8);
  Md5Encode(context->digest, context->state, 16);

  std::memset(context->count, 0, sizeof context->count);
  std::memset(context->state, 0, sizeof context->state);
  std::memset(context->buffer, 0, sizeof context->buffer);
}

namespace {

void Md5Transform(Md5Context* context, const uint8_t block[64]) {
  uint32_t a = context->state[0], b = context->state[1], c = context->state[2],
           d = context->state[3], x[16];
  Md5Decode(x, block, 64);

  // Round 1
  MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

  // Round 2
  MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340);
  MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Round 3
  MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

  // Round 4
  MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

  context->state[0] += a;
  context->state[1] += b;
  context->state[2] += c;
  context->state[3] += d;
}

void Md5Encode(uint8_t* output, const uint32_t* input, unsigned int nLength) {
  CheckLength(nLength);
  for (unsigned int i = 0, j = 0; j < nLength; i++, j += 4) {
    output[j] = static_cast<uint8_t>(input[i] & 0xff);
    output[j + 1] = static_cast<uint8_t>((input[i] >> 8) & 0xff);
    output[j + 2] = static_cast<uint8_t>((input[i] >> 16) & 0xff);
    output[j + 3] = static_cast<uint8_t>((input[i] >> 24) & 0xff);
  }
}

void Md5Decode(uint32_t* output, const uint8_t* input, unsigned int nLength) {
  CheckLength(nLength);
  // On a little-endian machine the decoded words are the bytes as they lie.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(output, input, nLength);
    return;
  }
  for (unsigned int i = 0, j = 0; j < nLength; i++, j += 4)
    output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                (static_cast<uint32_t>(input[j + 2]) << 16) |
                (static_cast<uint32_t>(input[j + 3]) << 24);
}

}  // namespace

std::string Md5ToHex(const uint8_t digest[16]) {
  char work[256] = {0};
  size_t used = 0;
  for (int i = 0; i < 16; i++) {
    char piece[10] = {0};
    int n = std::snprintf(piece, sizeof piece, "%02x", digest[i]);
    std::memcpy(work + used, piece, static_cast<size_t>(n));
    used += static_cast<size_t>(n);
  }
  return std::string(work, used);
}
