// The ASCII at the start of Big5 text, which every conversion copies unchanged.
#ifndef CONVERTBIG5_DECODE_ASCII_H
#define CONVERTBIG5_DECODE_ASCII_H

#include <cstdint>

// Returns the number of bytes at the start of src[0, len) that are below 0x80:
// text that every conversion copies unchanged. Reads nothing at or beyond
// src[len].
std::int32_t asciiPrefixLength(const char* src, std::int32_t len);

#endif
