// What the input looks like, checked as it is read: whether text given to
// convert from Big5 is UTF-8 already, or text given to convert back from UTF-8
// is Big5 already. Each check reads the bytes in input order and stops for good
// at the first byte that does not fit, which real text of the other kind
// brings within a few bytes; so it costs nothing after the start of the input.
#ifndef CONVERTBIG5_FILTER_LOOKS_H
#define CONVERTBIG5_FILTER_LOOKS_H

#include <cstdint>

#include "tables/table.h"

// So many multi-byte sequences (or pairs) at least make the input look like
// the other kind: one or two may come by chance (C4 A1 is a Big5 character
// and a UTF-8 one).
constexpr std::int64_t kLooksMinimum = 3;

// The state of one check. big5 null: the UTF-8 check; otherwise the Big5 check
// with that table (every byte 0x80 or above is a lead byte that makes a
// character with the byte after it).
struct InputCheck {
    const Big5Table* big5;
    bool failed;         // a byte did not fit: the check is over
    std::int32_t need;   // UTF-8: continuation bytes still to come; Big5: 1 after a lead byte
    unsigned lo;         // UTF-8: the range of the next continuation byte
    unsigned hi;         // Big5: the lead byte waiting
    std::int64_t found;  // multi-byte sequences (pairs) so far
};

// A UTF-8 check, or with table a Big5 check (table must outlive it).
InputCheck utf8Check();
InputCheck big5Check(const Big5Table& table);

// Reads text[0, n), the bytes after all that c read; ascii: the caller knows
// they are all below 0x80 (then they are not read). Returns at once once the
// check has failed.
void checkInput(InputCheck& c, const char* text, std::int32_t n, bool ascii);

// At the end of the input: whether all of it was of the kind c checks for,
// with kLooksMinimum sequences (pairs) or more.
bool looksLikeIt(const InputCheck& c);

// Before the end (a strict conversion stopped): whether all the check has read
// so far is of its kind, with kLooksMinimum sequences (pairs) or more; it may
// end inside one.
bool looksSoFar(const InputCheck& c);

#endif
