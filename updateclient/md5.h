// SPDX-License-Identifier: GPL-3.0-or-later
// md5.h - the MD5 message digest of RFC 1321, block by block, for the file
// digests that the update client compares with the manifest.
#pragma once

#include <cstdint>
#include <string>

struct Md5Context {
  uint32_t state[4];   // A, B, C, D
  uint32_t count[2];   // message length in bits, low word first
  uint8_t buffer[64];  // bytes of the block not yet complete
  uint8_t digest[16];  // written by Md5Final
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const uint8_t* input, unsigned int inputLen);
// Writes the digest into context->digest and wipes everything else.
void Md5Final(Md5Context* context);

// 32 lower-case hex characters, digest byte 0 first.
std::string Md5ToHex(const uint8_t digest[16]);
