// The tables of convertBig5UAO and convertBig5HKSCS, spread at compile time
// from the generated rows.
#include <cstddef>

#include "tables/rows/hkscstab.h"
#include "tables/rows/uaotab.h"
#include "tables/table.h"

namespace {

constexpr std::size_t kUaoSpecials = countSpecials(Big5UaoTable);
constexpr WideTable<kUaoSpecials> kUao = spreadRows<kUaoSpecials>(Big5UaoTable);
constexpr std::size_t kHkscsSpecials = countSpecials(Big5HkscsTable);
constexpr WideTable<kHkscsSpecials> kHkscs = spreadRows<kHkscsSpecials>(Big5HkscsTable);

// The kernels find the specials right after the slots, and the forms after
// them (formsAfter).
static_assert(offsetof(WideTable<kHkscsSpecials>, specials) == sizeof(std::uint16_t) * kWideSlots,
              "specials right after the slots");
static_assert(offsetof(WideTable<kHkscsSpecials>, forms) ==
                  sizeof(std::uint16_t) * kWideSlots + std::size_t{4} * kMaxSpecials,
              "forms right after the room of the specials");
// The AVX2 kernel looks up the last slot (trail byte FF) for pairs whose lead
// byte is not one of the rows: it must end a run.
static_assert(kHkscs.forms[kWideSlots - 1] == 0, "the last slot maps nothing");

}  // namespace

Big5Table big5UaoTable() { return kUao.view(); }
Big5Table big5HkscsTable() { return kHkscs.view(); }
