// Big5 to UTF-8 conversion.
#ifndef CONVERTBIG5_BIG5_H
#define CONVERTBIG5_BIG5_H

#include <cstdint>

#include "big5tab.h"
#include "tables/table.h"

// Converts Big5 byte text to UTF-8. Fill it once with CreateCodePoints; after
// that it is only read. Bytes below 0x80 are copied unchanged; the byte 0x80
// writes the substitute; a byte 81..FF is a lead byte and begins a pair with the
// byte after it (the table maps none whose lead byte is 81..A0 or FF, so the
// output is always valid UTF-8). A pair with no mapping writes the substitute: for the lead byte
// alone when the second byte is below 0x80 (that byte is then taken on its own), for both bytes
// otherwise. A lead byte followed by ANSI colour sequences (at most 64 bytes of them) and then a
// byte that completes a pair with a mapping writes the character and then the sequences: this is
// how BBS text colours the two halves of one character differently.
class Big5ToUnicode {
public:
    // Fills codePoints from Big5ToUnicodeTable and Big5ToUnicodeAdditions; every
    // other slot gets 0, which means "no mapping" (no Big5 character is U+0000).
    // Call once before converting.
    void CreateCodePoints();

    // Converts the *srcLen bytes at src into dst and ends them with a NUL. A lead
    // byte that is the last counted byte is paired with src[*srcLen], so that
    // byte must be readable (a terminating NUL makes the lone lead byte write the
    // substitute). The caller gives dst room for three bytes per two source bytes
    // (three for a last lone lead byte), one per other byte, and one for the NUL.
    // Sets *dstLen to the bytes written, the NUL not counted; *srcLen is not
    // changed. Returns 0.
    int convert_to_utf8(const char* src, const std::int32_t* srcLen, char* dst,
                        std::int32_t* dstLen, char substitute) const;

    // The same for text that goes on past src[*srcLen - 1], as in a stream: the
    // bytes at the end that cannot be converted before more input comes (a lead
    // byte waiting for its trail byte, or a lead byte and an unfinished colour
    // run: 65 bytes at most) are left unconverted, and *srcLen is set
    // to the number of bytes converted; the caller keeps the rest for the next
    // call, in front of the next input. Reads nothing at or beyond
    // src[*srcLen]. The room dst needs and *dstLen are as for convert_to_utf8.
    // Returns 0.
    int convert_to_utf8_stream(const char* src, std::int32_t* srcLen, char* dst,
                               std::int32_t* dstLen, char substitute) const;

    // What the converter reads of codePoints: the rows of lead bytes A1..FE.
    Big5Table table() const;

    // Row r is lead byte A1 + r, column t is trail byte t.
    std::uint16_t codePoints[94][256];
};

#endif
