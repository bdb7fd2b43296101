#include "tables/internal/cdx_collation.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "runtime/text.h"
#include "tables/byte_order.h"
#include "tables/internal/cdx.h"

namespace tables::cdx {

namespace {

struct Tables {
  std::array<uint8_t, 256> weight{};
};

Tables makeTables() {
  Tables t;
  std::array<bool, 256> given{};
  const auto give = [&](unsigned b, unsigned w) {
    t.weight[b] = static_cast<uint8_t>(w);
    given[b] = true;
  };
  for (unsigned b = 0; b <= 64; ++b) give(b, b);
  unsigned w = 65;
  for (char c : rt::kSpanishCapitals) give(static_cast<uint8_t>(c), w++);
  for (unsigned b = 91; b <= 96; ++b) give(b, w++);
  for (char c : rt::kSpanishCapitals) give(static_cast<uint8_t>(c) + rt::kSpanishCaseDistance, w++);
  for (unsigned b = 0; b < 256; ++b) {
    if (!given[b]) give(b, w++);
  }
  return t;
}

const Tables& tables() {
  static const Tables t = makeTables();
  return t;
}

// Weights are a bijection of the byte values, so the first byte position where the weights
// differ is the first where the bytes differ: equal stretches are passed a word at a time (keys
// of one value agree on all their bytes) and only the deciding byte goes through the table.
int compareOver(std::string_view a, std::string_view b, size_t length, KeyType type) {
  const size_t at = firstDifference(a, b, length);
  if (at == length) return 0;
  const auto p = static_cast<uint8_t>(a[at]);
  const auto q = static_cast<uint8_t>(b[at]);
  if (type == KeyType::kCharacter) {
    const auto& weight = tables().weight;
    return weight[p] < weight[q] ? -1 : 1;
  }
  return p < q ? -1 : 1;
}

}  // namespace

const uint8_t* weightTable() { return tables().weight.data(); }

}  // namespace tables::cdx

namespace tables {

int compareKeys(std::string_view a, std::string_view b, KeyType type) {
  const size_t n = std::min(a.size(), b.size());
  if (int c = cdx::compareOver(a, b, n, type); c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int compareKeyPrefix(std::string_view key, std::string_view search, KeyType type) {
  return cdx::compareOver(key, search, std::min(key.size(), search.size()), type);
}

}  // namespace tables
