// The encoding tables of the three programs, spread at compile time from the
// generated rows.
#include "tables/encode_table.h"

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
static_assert(checkOneWayRows(kBig5Slots, kBig5EncodeOneWayRows) &&
                  checkOneWayRows(kUaoSlots, kUaoEncodeOneWayRows) &&
                  checkOneWayRows(kHkscsSlots, kHkscsEncodeOneWayRows),
              "one-way rows as the encoder takes them");

// The rows read at run time (pairs, one-way rows) as copies of internal
// linkage: the generated rows are inline variables, which the compiler emits as
// unique global symbols that the static library could not keep to itself.
template <typename Row, std::size_t N>
struct Rows {
    Row rows[N];
};
template <typename Row, std::size_t N>
constexpr Rows<Row, N> copyRows(const Row (&from)[N]) {
    Rows<Row, N> c{};
    for (std::size_t i = 0; i < N; ++i) {
        c.rows[i] = from[i];
    }
    return c;
}
constexpr auto kHkscsPairs = copyRows(kHkscsEncodePairs);
constexpr auto kBig5OneWay = copyRows(kBig5EncodeOneWayRows);
constexpr auto kUaoOneWay = copyRows(kUaoEncodeOneWayRows);
constexpr auto kHkscsOneWay = copyRows(kHkscsEncodeOneWayRows);

template <std::size_t N>
constexpr std::int32_t count(const Rows<EncodeRow, N>& /*rows*/) {
    return static_cast<std::int32_t>(N);
}

}  // namespace

EncodeTable big5PlainEncodeTable() {
    return {kBig5Slots.codes, false, nullptr, 0, kBig5OneWay.rows, count(kBig5OneWay)};
}

EncodeTable big5UaoEncodeTable() {
    return {kUaoSlots.codes, false, nullptr, 0, kUaoOneWay.rows, count(kUaoOneWay)};
}

EncodeTable big5HkscsEncodeTable() {
    return {kHkscsSlots.codes, true,
            kHkscsPairs.rows,  static_cast<std::int32_t>(std::size(kHkscsPairs.rows)),
            kHkscsOneWay.rows, count(kHkscsOneWay)};
}
