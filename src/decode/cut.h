// Where Big5 text may be cut so that its pieces convert on their own: the
// filter's threads cut their pieces there, and the C library exports it
// (cb5_cut_end) for callers that convert blocks side by side.
#ifndef CONVERTBIG5_DECODE_CUT_H
#define CONVERTBIG5_DECODE_CUT_H

#include <cstddef>
#include <cstdint>

// Returns the length of the longest prefix of src[0, len) that ends with a
// control byte 00..1F other than ESC (1B), or 0 when it has none; reads
// nothing outside src[0, len). No unit of the text spans such a byte with any
// table: it is no trail byte (a lead byte before it writes the substitute
// alone) and no byte of a colour run, so the prefix converted whole and the
// rest converted whole give what the two give converted together, and a
// stream conversion of the prefix leaves nothing for the next input.
std::int32_t big5CutEnd(const char* src, std::int32_t len);

// Returns the units of src[0, len) when each byte 81..FF at the start of a
// unit takes the byte after it as its trail byte if that byte is 0x40 or
// above: the characters that decoding it from nothing held gives, exactly,
// for text whose pairs are each a character of one code point, and whatever
// its other bytes (0x80, a lead byte before a control byte, the end or
// itself alone). Decoding gives more where a lead byte and a byte 40..7E are
// no character (two units) or a pair is two code points, fewer where colour
// sequences stand inside a character. Reads src[0, len) once.
std::size_t big5CountUnits(const char* src, std::size_t len);

#endif
