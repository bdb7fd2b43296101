// The byte order of the files' integers, checked against bytes written out by hand.
#include "tables/byte_order.h"

#include <gtest/gtest.h>

#include <vector>

#include "tables/internal/cdx_format.h"

namespace tables {
namespace {

struct OrderCase {
  const char* name;
  uint64_t value;
  size_t width;
  std::vector<uint8_t> little;  // the bytes as a little-endian file holds them
};

TEST(ByteOrder, IntegersAsTheFilesHoldThem) {
  const OrderCase cases[] = {
      {"32 bits", 0x12345678, 4, {0x78, 0x56, 0x34, 0x12}},
      {"16 bits", 0xABCD, 2, {0xCD, 0xAB}},
      {"leaf entry of 3 bytes", 0x0A0B0C, 3, {0x0C, 0x0B, 0x0A}},
      {"64 bits", 0x0102030405060708, 8, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"high bit", 0x80000001, 4, {0x01, 0x00, 0x00, 0x80}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> big(c.little.rbegin(), c.little.rend());
    std::vector<uint8_t> out(c.width + 2, 0xEE);
    ASSERT_TRUE(storeLeWidth(out, 1, c.width, c.value));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end() - 1), c.little);
    EXPECT_EQ(out.front(), 0xEE);
    EXPECT_EQ(out.back(), 0xEE);
    EXPECT_EQ(loadLeWidth(out, 1, c.width), c.value);
    encodeBe(out.data() + 1, c.width, c.value);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end() - 1), big);
    EXPECT_EQ(decodeBe(big.data(), c.width), c.value);
    EXPECT_EQ(decodeLe(c.little.data(), c.width), c.value);
  }
  std::vector<uint8_t> four(4);
  ASSERT_TRUE(storeLe32(four, 0, 0x12345678));
  EXPECT_EQ(four, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(loadBe32(four, 0), 0x78563412u);
  ASSERT_TRUE(storeBe32(four, 0, 0x12345678));
  EXPECT_EQ(four, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(loadLe16(four, 2), 0x7856u);
  ASSERT_TRUE(storeBe16(four, 1, 0xBEEF));
  EXPECT_EQ(four, (std::vector<uint8_t>{0x12, 0xBE, 0xEF, 0x78}));
}

// A value reaching past the buffer is neither read nor written.
TEST(ByteOrder, OutsideTheBufferNothingHappens) {
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(loadLe32(bytes, 0), std::nullopt);
  EXPECT_EQ(loadBe16(bytes, 2), std::nullopt);
  EXPECT_EQ(loadLe16(bytes, 4), std::nullopt);
  EXPECT_EQ(loadLeWidth(bytes, 0, 9), std::nullopt);
  EXPECT_FALSE(storeBe32(bytes, 0, 0xFFFFFFFF));
  EXPECT_FALSE(storeLe16(bytes, 2, 0xFFFF));
  EXPECT_FALSE(storeLeWidth(bytes, 0, 9, 0));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
}

// The index decoders read a group of fields and check ok() once: any access that cannot be
// done, a width over 8 bytes included, must leave ok() false and the bytes untouched.
TEST(ByteOrder, CheckedReaderAndWriterRememberEveryRefusedAccess) {
  const std::vector<uint8_t> bytes(12, 0x5A);
  struct Access {
    const char* name;
    size_t at;
    size_t width;
  };
  const Access refused[] = {{"width 9", 0, 9}, {"past the end", 10, 4}, {"offset beyond", 13, 1}};
  for (const Access& a : refused) {
    SCOPED_TRACE(a.name);
    cdx::ByteReader reader(bytes);
    EXPECT_EQ(reader.u16le(0), 0x5A5Au);
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.le(a.at, a.width), 0u);
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.u8(0), 0x5A);  // later reads still work, the failure stays
    EXPECT_FALSE(reader.ok());

    std::vector<uint8_t> out(bytes);
    cdx::ByteWriter writer(out);
    writer.le(a.at, a.width, ~uint64_t{0});
    EXPECT_FALSE(writer.ok());
    EXPECT_EQ(out, bytes);
  }
  cdx::ByteReader big(bytes);
  EXPECT_EQ(big.u32be(9), 0u);
  EXPECT_FALSE(big.ok());
}

// Every length up to past two words, a difference at every position, in the lowest and in the
// highest bit of its byte, with the bytes after it differing too.
TEST(ByteOrder, FirstDifferenceIsTheFirstDifferingByteAtEveryPosition) {
  for (size_t n = 0; n <= 19; ++n) {
    std::vector<uint8_t> a(n), b;
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(0x41 + i);
    EXPECT_EQ(firstDifference(a.data(), a.data(), n), n);
    for (size_t at = 0; at < n; ++at) {
      for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
        SCOPED_TRACE(testing::Message() << n << " bytes, bit " << int{bit} << " of byte " << at);
        b = a;
        b[at] ^= bit;
        for (size_t later = at + 1; later < n; ++later) b[later] = 0;
        EXPECT_EQ(firstDifference(a.data(), b.data(), n), at);
        EXPECT_EQ(firstDifference(b.data(), a.data(), n), at);
        EXPECT_EQ(firstDifference(a.data(), b.data(), at), at);  // only what lies before it
      }
    }
  }
  EXPECT_EQ(firstDifference(std::string_view("LUZ  "), std::string_view("LUZ A"), 5), 4u);
}

}  // namespace
}  // namespace tables
