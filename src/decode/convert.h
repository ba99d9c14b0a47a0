// The converter of all three programs: Big5 text of any variant's table to UTF-8,
// and for the library to the other forms a caller holds text in: UTF-16, and
// the three of a Python str (Latin-1, UCS-2, UCS-4). One engine converts to
// each form, with the same rules, substitutes, positions and held bytes.
#ifndef CONVERTBIG5_CONVERT_H
#define CONVERTBIG5_CONVERT_H

#include <cstdint>

#include "progress.h"
#include "tables/table.h"

// What a unit with no character writes: a byte 0x80, a lead byte whose pair has
// no mapping (with the byte after it when that byte is 0x80 or above, alone
// otherwise), a lead byte at the end of the input. length 1..3: those bytes (a
// space for the programs, EF BF BD for U+FFFD); length 0: nothing, and the
// conversion stops in front of the unit.
struct Big5Substitute {
    char bytes[3];
    std::int32_t length;
};

// The room dst must have for the conversion of len source bytes: four bytes for
// each two source bytes, and the substitute's length (at least one) for each
// other byte. No NUL is written.
constexpr std::int64_t big5Room(std::int64_t len, std::int32_t substituteLength) {
    return len * (substituteLength > 2 ? substituteLength : 2);
}

// Converts src[0, len) with table into dst, which has room as big5Room says.
// With stream false the input ends at src[len - 1] (a last lead byte writes the
// substitute) and nothing past it is read. With stream true the text goes on
// after it: the conversion stops in front of the bytes that the next ones may
// change (a lead byte waiting for its trail byte, or a lead byte and colour
// sequences that are not finished yet: CB5_MAX_HELD bytes at most), and the
// caller puts them in front of the next input. Lead bytes 81..FF whose row the table does
// not have are lead bytes with no mapping. room: the bytes dst has; with less
// than big5Room the conversion stops in front of the first unit whose output
// does not fit (ConvertStop::OutputFull), and stores nothing past dst[room - 1].
Big5Progress convertBig5Text(const Big5Table& table, const char* src, std::int32_t len, char* dst,
                             bool stream, const Big5Substitute& substitute,
                             std::int32_t room = INT32_MAX);

// The room in units that the conversion of len source bytes to a form other
// than UTF-8 needs: one unit for each source byte (a pair gives one character,
// or two units: a surrogate pair or two characters; a colour run one unit for
// each of its bytes; a substitute is one character).
constexpr std::int64_t big5UnitRoom(std::int64_t len) { return len; }

// Converts src[0, len) as convertBig5Text does, into the code units of a form
// at dst, which has room as big5UnitRoom says; written counts units. The
// substitute is one character in UTF-8 (a space, or EF BF BD for U+FFFD), or
// of length 0 to stop. UTF-16: in native order, a character beyond U+FFFF as
// a surrogate pair. Latin-1 (a byte for each character U+0000..U+00FF), UCS-2
// (a 16-bit unit for each character up to U+FFFF) and UCS-4 (a 32-bit unit for
// each character): the three forms of a Python str; the first two stop in
// front of a unit they cannot hold (ConvertStop::Wider), with what was
// written before it. room: the units dst has, as convertBig5Text takes it
// with big5UnitRoom.
Big5Progress convertBig5Utf16(const Big5Table& table, const char* src, std::int32_t len,
                              std::uint16_t* dst, bool stream, const Big5Substitute& substitute,
                              std::int32_t room = INT32_MAX);
Big5Progress convertBig5Latin1(const Big5Table& table, const char* src, std::int32_t len,
                               std::uint8_t* dst, bool stream, const Big5Substitute& substitute,
                               std::int32_t room = INT32_MAX);
Big5Progress convertBig5Ucs2(const Big5Table& table, const char* src, std::int32_t len,
                             std::uint16_t* dst, bool stream, const Big5Substitute& substitute,
                             std::int32_t room = INT32_MAX);
Big5Progress convertBig5Ucs4(const Big5Table& table, const char* src, std::int32_t len,
                             std::uint32_t* dst, bool stream, const Big5Substitute& substitute,
                             std::int32_t room = INT32_MAX);

#endif
