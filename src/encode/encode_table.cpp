// The encoding tables of the three programs, spread at compile time from the
// generated rows.
#include "encode/encode_table.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "tables/rows/big5_encode.h"
#include "tables/rows/hkscs_encode.h"
#include "tables/rows/uao_encode.h"

namespace {

static_assert(!hasAstralRows(kBig5EncodeRows) && !hasAstralRows(kUaoEncodeRows),
              "only Big5-HKSCS has code points beyond U+FFFF");
constexpr EncodeSlots<kEncodeSlots> kBig5Slots = spreadEncodeRows<kEncodeSlots>(kBig5EncodeRows);
constexpr EncodeSlots<kEncodeSlots> kUaoSlots = spreadEncodeRows<kEncodeSlots>(kUaoEncodeRows);
constexpr EncodeSlots<2 * kEncodeSlots> kHkscsSlots =
    spreadEncodeRows<2 * kEncodeSlots>(kHkscsEncodeRows);
static_assert(checkEncodePairs(kHkscsEncodePairs), "pairs as the encoder takes them");

// The pairs as read at run time, a copy of internal linkage: the generated rows
// are inline variables, which the compiler emits as unique global symbols that
// the static library could not keep to itself.
struct PairRows {
    EncodePairRow rows[std::size(kHkscsEncodePairs)];
};
constexpr PairRows copyPairs() {
    PairRows c{};
    for (std::size_t i = 0; i < std::size(kHkscsEncodePairs); ++i) {
        c.rows[i] = kHkscsEncodePairs[i];
    }
    return c;
}
constexpr PairRows kHkscsPairs = copyPairs();

}  // namespace

EncodeTable big5PlainEncodeTable() { return {kBig5Slots.codes, false, nullptr, 0}; }

EncodeTable big5UaoEncodeTable() { return {kUaoSlots.codes, false, nullptr, 0}; }

EncodeTable big5HkscsEncodeTable() {
    return {kHkscsSlots.codes, true, kHkscsPairs.rows,
            static_cast<std::int32_t>(std::size(kHkscsPairs.rows))};
}
