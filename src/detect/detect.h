// Which Big5 a text is: a streaming detector that classifies the byte pairs of
// its input by what each program's table reads them as and counts them, and
// the answer and its evidence from those counts. It depends on the tables
// alone (tables/table.h).
#ifndef CONVERTBIG5_DETECT_DETECT_H
#define CONVERTBIG5_DETECT_DETECT_H

#include <cstddef>
#include <cstdint>

// The kinds of pair the tables give (see detect.cpp): every pair of a lead
// byte 81..FF and a byte 40..FF is one of them.
constexpr int kDetectKinds = 128;

// What the detector has counted so far, and the few bytes of state between
// two pieces of input (a lead byte waiting for the byte after it, a colour
// sequence after a lead byte, an unfinished UTF-8 sequence). Plain data: set
// up by detectStart, copied to fork a stream.
struct Big5Detector {
    std::uint64_t kinds[kDetectKinds];  // pairs of each kind
    std::uint64_t lone;                 // bytes 80..FF that begin no pair: no character anywhere
    std::uint64_t trail40;              // pairs with a second byte 40..7E
    std::uint64_t utf8Characters;       // UTF-8 sequences of two to four bytes, while valid
    std::uint32_t lead;                 // a lead byte waiting, or 0
    std::uint32_t colour;               // state of the colour sequences after lead (0: none)
    std::uint32_t colourLength;         // their bytes so far
    std::uint32_t utf8Need;             // continuation bytes still expected
    std::uint32_t utf8Low, utf8High;    // the range of the next one
    std::uint32_t notUtf8;              // 1 once the input is not UTF-8
    std::uint32_t pad;
};

// The answers, in the order of the C library's cb5_detection.
enum class DetectAnswer { Big5 = 0, Uao = 1, Hkscs = 2, Utf8 = 3, Unknown = 4 };

// The evidence the answer rests on, counted over the whole input.
struct Detection {
    DetectAnswer answer;
    std::uint64_t pairs;           // byte pairs of a lead byte 81..FF
    std::uint64_t trail40;         // of them with a second byte 40..7E
    std::uint64_t noCharacter[3];  // units without a character under each table
    std::uint64_t common[3];       // pairs each table reads as common text
    std::uint64_t onlyCommon;      // pairs the answer reads as common text and another table not
    std::uint64_t onlyKinds[6];    // of them, by set (traditional, simplified, kanji, hanja,
                                   // kana, punctuation)
    std::uint64_t differ;          // pairs the answer reads otherwise than another table
    std::uint64_t utf8Characters;  // valid UTF-8 sequences of two to four bytes
    std::uint64_t nonAscii;        // bytes 80..FF
};

// Starts a stream: nothing counted.
void detectStart(Big5Detector& d);

// Counts src[0, n) after what d has counted (n may be 0; src is read only in
// [0, n)). A pair may be cut between two calls.
void detectFeed(Big5Detector& d, const char* src, std::size_t n);

// The answer for what d has counted, the input ending there (a lead byte
// still waiting counts as a unit without a character); d is left as it was.
Detection detectResult(const Big5Detector& d);

// Writes the answer's name and the evidence in words, one line without its
// newline, into dst[0, room) with a NUL after it, cut to fit; returns the
// length the whole line takes (without the NUL), as snprintf does.
std::size_t detectText(const Detection& r, char* dst, std::size_t room);

#endif
