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

constexpr EncodeSlots kBig5Slots = spreadEncodeRows(kBig5EncodeRows);
constexpr EncodeSlots kUaoSlots = spreadEncodeRows(kUaoEncodeRows);
constexpr EncodeSlots kHkscsSlots = spreadEncodeRows(kHkscsEncodeRows);

constexpr std::size_t kBig5Blocks = countAstralBlocks(kBig5EncodeRows);
constexpr std::size_t kUaoBlocks = countAstralBlocks(kUaoEncodeRows);
constexpr std::size_t kHkscsBlocks = countAstralBlocks(kHkscsEncodeRows);
constexpr AstralSlots<kBig5Blocks> kBig5Astral = spreadAstralRows<kBig5Blocks>(kBig5EncodeRows);
constexpr AstralSlots<kUaoBlocks> kUaoAstral = spreadAstralRows<kUaoBlocks>(kUaoEncodeRows);
constexpr AstralSlots<kHkscsBlocks> kHkscsAstral = spreadAstralRows<kHkscsBlocks>(kHkscsEncodeRows);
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

EncodeTable big5PlainEncodeTable() {
    return {kBig5Slots.codes, kBig5Astral.index, kBig5Astral.codes, nullptr, 0};
}

EncodeTable big5UaoEncodeTable() {
    return {kUaoSlots.codes, kUaoAstral.index, kUaoAstral.codes, nullptr, 0};
}

EncodeTable big5HkscsEncodeTable() {
    return {kHkscsSlots.codes, kHkscsAstral.index, kHkscsAstral.codes, kHkscsPairs.rows,
            static_cast<std::int32_t>(std::size(kHkscsPairs.rows))};
}
