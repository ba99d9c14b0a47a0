// Where Big5 text may be cut so that its pieces convert on their own: the
// filter's threads cut their pieces there, and the C library exports it
// (cb5_cut_end) for callers that convert blocks side by side.
#ifndef CONVERTBIG5_DECODE_CUT_H
#define CONVERTBIG5_DECODE_CUT_H

#include <cstdint>

// Returns the length of the longest prefix of src[0, len) that ends with a
// control byte 00..1F other than ESC (1B), or 0 when it has none; reads
// nothing outside src[0, len). No unit of the text spans such a byte with any
// table: it is no trail byte (a lead byte before it writes the substitute
// alone) and no byte of a colour run, so the prefix converted whole and the
// rest converted whole give what the two give converted together, and a
// stream conversion of the prefix leaves nothing for the next input.
std::int32_t big5CutEnd(const char* src, std::int32_t len);

#endif
