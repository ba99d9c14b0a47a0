// The rows of variants.h. Each row names the generated rows of its variant's
// tables (tables/rows/), spread here at compile time into the views the
// converter and the encoder read: a new variant is its two row files, included
// below, and its row.
#include "variants/variants.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "tables/rows/big5_encode.h"
#include "tables/rows/hkscs_encode.h"
#include "tables/rows/hkscstab.h"
#include "tables/rows/uao_encode.h"
#include "tables/rows/uaotab.h"

namespace {

// The decoding table of rows (tables/rows/*tab.h), spread once.
template <const auto& Rows>
constexpr WideTable<countSpecials(Rows)> kWide = spreadRows<countSpecials(Rows)>(Rows);

// The kernels find the specials right after the slots, and the forms after
// them (formsAfter).
static_assert(offsetof(WideTable<1>, specials) == sizeof(std::uint16_t) * kWideSlots,
              "specials right after the slots");
static_assert(offsetof(WideTable<1>, forms) ==
                  sizeof(std::uint16_t) * kWideSlots + std::size_t{4} * kMaxSpecials,
              "forms right after the room of the specials");

// The view of the decoding table of rows.
template <const auto& Rows>
Big5Table wideView() {
    // The AVX2 kernel looks up the last slot (trail byte FF) for pairs whose
    // lead byte is not one of the rows: it must end a run.
    static_assert(countSpecials(Rows) == 0 || kWide<Rows>.forms[kWideSlots - 1] == 0,
                  "the last slot maps nothing");
    return kWide<Rows>.view();
}

// The slots of an encoding table: U+0000..U+FFFF, and plane 2 when its rows
// go beyond U+FFFF.
template <const auto& Rows>
constexpr std::size_t kSlotsOf = hasAstralRows(Rows) ? 2 * kEncodeSlots : kEncodeSlots;
template <const auto& Rows>
constexpr EncodeSlots<kSlotsOf<Rows>> kEncodeSlotsOf = spreadEncodeRows<kSlotsOf<Rows>>(Rows);

// The rows read at run time (pairs, one-way rows) as copies of internal
// linkage: the generated rows are inline variables, which the compiler emits as
// unique global symbols that the static library could not keep to itself.
template <typename Row, std::size_t N>
struct Rows {
    Row rows[N];
};
template <const auto& From>
constexpr auto copyOf() {
    Rows<std::remove_cv_t<std::remove_reference_t<decltype(From[0])>>, std::size(From)> c{};
    for (std::size_t i = 0; i < std::size(From); ++i) {
        c.rows[i] = From[i];
    }
    return c;
}
template <const auto& From>
constexpr auto kCopy = copyOf<From>();

// The view of the encoding table of two-way rows, one-way rows and, for a
// variant that has them, pairs (tables/rows/*_encode.h).
template <const auto& TwoWay, const auto& OneWay, const auto&... Pairs>
EncodeTable encodeView() {
    static_assert(checkOneWayRows(kEncodeSlotsOf<TwoWay>, OneWay),
                  "one-way rows as the encoder takes them");
    const EncodePairRow* pairs = nullptr;
    std::int32_t pairCount = 0;
    if constexpr (sizeof...(Pairs) == 1) {
        static_assert((checkEncodePairs(Pairs) && ...), "pairs as the encoder takes them");
        pairs = (kCopy<Pairs>.rows, ...);
        pairCount = static_cast<std::int32_t>((std::size(Pairs), ...));
    }
    return {kEncodeSlotsOf<TwoWay>.codes,
            hasAstralRows(TwoWay),
            pairs,
            pairCount,
            kCopy<OneWay>.rows,
            static_cast<std::int32_t>(std::size(OneWay))};
}

}  // namespace

const Variant kVariants[] = {
    {"convertBig5", "Big5",
     "Table: Big5 and code page 950 additions (Taiwanese documents, Windows files).", "big5",
     "big5-convertbig5", big5PlainTable, encodeView<kBig5EncodeRows, kBig5EncodeOneWayRows>},
    {"convertBig5UAO", "Big5-UAO", "Table: Big5-UAO 2.50 (PTT BBS posts and archives).", "uao",
     "big5-uao", wideView<Big5UaoTable>, encodeView<kUaoEncodeRows, kUaoEncodeOneWayRows>},
    {"convertBig5HKSCS", "Big5-HKSCS",
     "Table: Big5-HKSCS as web browsers decode it (Hong Kong text, web pages).", "hkscs",
     "big5hkscs-whatwg", wideView<Big5HkscsTable>,
     encodeView<kHkscsEncodeRows, kHkscsEncodeOneWayRows, kHkscsEncodePairs>},
};

const std::int32_t kVariantCount = static_cast<std::int32_t>(std::size(kVariants));

const Variant& variantOf(const char* program) {
    for (const Variant& v : kVariants) {
        if (std::strcmp(v.program, program) == 0) {
            return v;
        }
    }
    // A main that names no row: a mistake of the build, not of the input.
    std::abort();
}
