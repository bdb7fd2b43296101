/*
 * Checks a compound index file laid out in 512-byte pages, page by page. run() checks the file
 * size, then the directory header at offset 0. It walks the directory's tree, whose entries give
 * each tag's name and, in place of a record number, its header offset. Then it checks each tag's
 * header and key tree, and follows the free-page chain. claim() records every page that a header,
 * a node or the free chain uses, so a page reached twice is reported, and so is one never reached.
 * Every problem is added to report_ as a message with its byte offset, and checking goes on where
 * the layout still allows it.
 */
#include "support/cdx_verifier.h"

#include <algorithm>
#include <bit>
#include <set>

#include "support/temp_dir.h"

namespace testing_support {

using tables::KeyEntry;
using tables::KeyType;

namespace {

// Size and alignment of every node and free page; a header takes two of them.
constexpr uint32_t kPage = 512;
// Ends neighbour links and the free chain.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Keeps references to the bytes and the type map, so both must outlive run().
class Verifier {
 public:
  Verifier(const std::string& bytes, const std::map<std::string, KeyType>& types)
      : b_(bytes), types_(types) {}

  CdxReport run();

 private:
  // fill is the byte that trailing counts stand for: a blank for character keys, 0 for all other
  // types.
  struct Tag {
    uint16_t keyLength;
    KeyType type;
    uint8_t fill;
  };
  // Little-endian read of n bytes, e.g. the bytes 00 04 give 1024.
  uint64_t le(size_t at, size_t n) const {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | byte(at + i);
    return v;
  }
  // Big-endian read, used for the record numbers and child pointers of interior entries.
  uint32_t be32(size_t at) const {
    return (uint32_t{byte(at)} << 24) | (uint32_t{byte(at + 1)} << 16) |
           (uint32_t{byte(at + 2)} << 8) | byte(at + 3);
  }
  // Reads past the end give 0, so a short file fails the checks instead of reading out of bounds.
  uint8_t byte(size_t at) const { return at < b_.size() ? static_cast<uint8_t>(b_[at]) : 0; }
  void fail(const std::string& what, uint64_t at) {
    report_.errors.push_back(what + " at " + std::to_string(at));
  }
  // Adding the page size as uint64_t keeps a page near 0xFFFFFFFF, kNone among them, from wrapping
  // round to a small sum.
  bool claim(uint32_t page, const char* what) {
    if (page % kPage != 0 || page + uint64_t{kPage} > b_.size()) {
      fail(std::string(what) + ": page outside the file", page);
      return false;
    }
    // used_ is shared by headers, nodes and free pages, so a page that serves in two roles fails
    // here.
    if (!used_.insert(page).second) {
      fail(std::string(what) + ": page used twice", page);
      return false;
    }
    return true;
  }
  bool checkHeader(uint32_t at, bool directory, uint16_t keyLength, const std::string& text);
  std::vector<KeyEntry> checkTree(uint32_t root, const Tag& tag);
  bool decodeLeaf(uint32_t at, const Tag& tag, std::vector<KeyEntry>& out);
  bool decodeInterior(uint32_t at, const Tag& tag, std::vector<KeyEntry>& out,
                      std::vector<uint32_t>& children);

  const std::string& b_;
  const std::map<std::string, KeyType>& types_;
  std::set<uint32_t> used_;
  CdxReport report_;
};

// A header spans two pages, the fields and then the key text, and both are claimed. The checks go
// on after a failure. Comparing the error count on entry with the count at the end makes any
// failure here return false.
bool Verifier::checkHeader(uint32_t at, bool directory, uint16_t keyLength,
                           const std::string& text) {
  const size_t errors = report_.errors.size();
  if (!claim(at, "header") || !claim(at + kPage, "header")) return false;
  if (le(at + 12, 2) != keyLength) fail("key length", at + 12);
  if (byte(at + 14) != (directory ? 0xE0 : 0x60)) fail("options", at + 14);
  if (byte(at + 15) != 1) fail("signature", at + 15);
  if (le(at + 16, 2) != 1024 || le(at + 18, 2) != 512) fail("header or page length", at + 16);
  // Only the directory header carries "RCVL"; a tag header that has it fails too. claim() has
  // already made sure these bytes lie inside the file.
  if (directory != (b_.compare(at + 20, 4, "RCVL") == 0)) fail("marker", at + 20);
  // Bytes 4 to 11 hold pointers in the directory header but must be 0 in a tag header.
  if (!directory && (le(at + 4, 4) != 0 || le(at + 8, 4) != 0)) fail("tag pointers", at + 4);
  // Bytes 24 to 503: reserved, ignore case and descending, all 0 in this system's files.
  for (size_t i = 24; i < 504; ++i) {
    if (byte(at + i) != 0) {
      fail("reserved byte", at + i);
      break;
    }
  }
  // The length counts the closing zero byte: text "NOMBRE" needs 7 at offsets 504 and 510, 1 at
  // 506 and 0 at 508. The directory's empty text needs 1.
  const size_t len = text.size() + 1;
  if (le(at + 504, 2) != len || le(at + 506, 2) != 1 || le(at + 508, 2) != 0 ||
      le(at + 510, 2) != len) {
    fail("text positions", at + 504);
  }
  if (b_.compare(at + 512, text.size(), text) != 0) fail("key text", at + 512);
  // The rest of the second page, the closing zero included, must be 0.
  for (size_t i = text.size(); i < 512; ++i) {
    if (byte(at + 512 + i) != 0) {
      fail("text area after the key text", at + 512 + i);
      break;
    }
  }
  return report_.errors.size() == errors;
}

// An interior entry is the key, then a 4-byte record number and a 4-byte child page, both
// big-endian, starting at offset 12. With key length 10, an entry takes 18 bytes and at most
// 500/18 = 27 fit. A count of 0 is rejected.
bool Verifier::decodeInterior(uint32_t at, const Tag& tag, std::vector<KeyEntry>& out,
                              std::vector<uint32_t>& children) {
  const size_t n = le(at + 2, 2);
  const size_t entry = tag.keyLength + 8u;
  if (n == 0 || n > (kPage - 12) / entry) {
    fail("interior key count", at + 2);
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t e = at + 12 + i * entry;
    out.push_back(KeyEntry{b_.substr(e, tag.keyLength), be32(e + tag.keyLength)});
    children.push_back(be32(e + tag.keyLength + 4));
  }
  // Everything after the last entry must be zero.
  for (size_t i = 12 + n * entry; i < kPage; ++i) {
    if (byte(at + i) != 0) {
      fail("interior node tail not zero", at + i);
      return false;
    }
  }
  return true;
}

// A compact leaf: a 24-byte header, then n entries of w bytes each. Each entry packs a record
// number, a duplicate count and a trailing count. Each key's stored bytes are taken downward from
// the end of the page.
bool Verifier::decodeLeaf(uint32_t at, const Tag& tag, std::vector<KeyEntry>& out) {
  const size_t n = le(at + 2, 2);
  // cb is the number of bits that can hold a count up to the key length; key length 10 gives 4.
  const unsigned cb = std::bit_width(tag.keyLength);
  const unsigned w = byte(at + 23);
  // The narrowest width allowed: 3 bytes when cb is at most 8, 4 when at most 12, else 5.
  const unsigned start = cb <= 8 ? 3 : cb <= 12 ? 4 : 5;
  if (w < start || w > 8) {
    fail("entry width", at + 23);
    return false;
  }
  // With w 3 and cb 4, the record number gets 24 - 8 = 16 bits, so its mask is 0xFFFF and the
  // count mask is 0xF.
  const unsigned rb = 8 * w - 2 * cb;
  const uint64_t countMask = (1u << cb) - 1;
  // The header repeats rb and cb, the two count masks and the record mask. The record mask is
  // capped at 32 bits because the field holds only 4 bytes.
  if (byte(at + 20) != rb || byte(at + 21) != cb || byte(at + 22) != cb ||
      byte(at + 18) != countMask || byte(at + 19) != countMask ||
      le(at + 14, 4) != (rb >= 32 ? 0xFFFFFFFFull : (1ull << rb) - 1)) {
    fail("leaf masks and bits", at + 14);
    return false;
  }
  // The 488 bytes after the header must at least hold the entries.
  if (n * w > 488) {
    fail("leaf key count", at + 2);
    return false;
  }
  size_t keyEnd = kPage;
  std::string previous;
  size_t previousSignificant = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = le(at + 24 + i * w, w);
    const auto recno = static_cast<uint32_t>(v & ((1ull << rb) - 1));
    const size_t dup = (v >> rb) & countMask;
    const size_t trail = (v >> (rb + cb)) & countMask;
    // Stops here, since no key could be built from these counts.
    if (dup + trail > tag.keyLength) {
      fail("counts exceed the key length", at + 24 + i * w);
      return false;
    }
    const size_t stored = tag.keyLength - dup - trail;
    if (keyEnd < 24 + n * w + stored) {
      fail("key bytes overlap the entries", at + 24 + i * w);
      return false;
    }
    keyEnd -= stored;
    // Key length 10 with previous "GARCIA    " and next "GARCES    " gives dup 4 and trail 4, so
    // only the 2 bytes "ES" are stored.
    std::string key = previous.substr(0, dup) + b_.substr(at + keyEnd, stored) +
                      std::string(trail, static_cast<char>(tag.fill));
    // The counts must be as large as the rules allow, so that files are byte-identical.
    size_t t = 0;
    while (t < key.size() && static_cast<uint8_t>(key[key.size() - 1 - t]) == tag.fill) ++t;
    size_t d = 0;
    if (i > 0) {
      // A shared prefix may not reach into the previous key's trailing fill, nor into this key's.
      const size_t limit = std::min(previousSignificant, key.size() - t);
      while (d < limit && previous[d] == key[d]) ++d;
    }
    // The first entry has no previous key, so its dup count must be 0.
    if (t != trail || (i > 0 && d != dup) || (i == 0 && dup != 0)) {
      fail("duplicate or trailing count not the canonical one", at + 24 + i * w);
    }
    if (recno == 0) fail("record number 0", at + 24 + i * w);
    out.push_back(KeyEntry{key, recno});
    previous = key;
    previousSignificant = key.size() - t;
  }
  const size_t gapStart = 24 + n * w;
  // The free-byte field must equal the gap between the entries and the key bytes exactly.
  if (le(at + 12, 2) != keyEnd - gapStart) fail("free bytes", at + 12);
  for (size_t i = gapStart; i < keyEnd; ++i) {
    if (byte(at + i) != 0) {
      fail("gap not zero", at + i);
      break;
    }
  }
  // Count, gap and record-number faults are reported, but the entries are still returned for
  // comparison.
  return true;
}

// Walks the tree breadth-first, one level at a time. Each node is paired with the parent entry
// that must equal its last entry. Those pointers refer into parentEntries.back(), which is not
// changed until the level built from it is finished.
std::vector<KeyEntry> Verifier::checkTree(uint32_t root, const Tag& tag) {
  std::vector<KeyEntry> all;
  // Level by level: each node with the entry its parent repeats for it.
  struct Item {
    uint32_t page;
    const KeyEntry* parentEntry;
  };
  std::vector<std::vector<KeyEntry>> parentEntries;
  std::vector<Item> level{{root, nullptr}};
  std::vector<KeyEntry> levelEntries;
  bool top = true;
  for (int depth = 0; !level.empty(); ++depth) {
    // Caps the walk at 33 levels; a page reached twice already fails in claim().
    if (depth > 32) {
      fail("tree too deep", root);
      return all;
    }
    std::vector<KeyEntry> nextEntries;
    std::vector<uint32_t> nextPages;
    std::vector<size_t> nextParent;
    bool leaves = false;
    for (size_t i = 0; i < level.size(); ++i) {
      const uint32_t at = level[i].page;
      if (!claim(at, "node")) return all;
      // Bit 0 marks the root and must be set only on the top level; bit 1 marks a leaf. Values
      // above 3 are rejected.
      const unsigned kind = le(at, 2);
      if (kind > 3 || ((kind & 1) != 0) != top) fail("node kind", at);
      // The first node of a level decides whether it is a leaf level; every other node on the
      // level must agree.
      if (i == 0) leaves = (kind & 2) != 0;
      if (((kind & 2) != 0) != leaves) fail("leaves and interior nodes on one level", at);
      const uint32_t left = le(at + 4, 4), right = le(at + 8, 4);
      // Neighbours must link in the order the parents list their children, with kNone at both ends
      // of a level.
      if (left != (i == 0 ? kNone : level[i - 1].page)) fail("left neighbour", at + 4);
      if (right != (i + 1 == level.size() ? kNone : level[i + 1].page)) {
        fail("right neighbour", at + 8);
      }
      std::vector<KeyEntry> entries;
      std::vector<uint32_t> children;
      const bool ok =
          leaves ? decodeLeaf(at, tag, entries) : decodeInterior(at, tag, entries, children);
      if (!ok) return all;
      // Only the root may be empty, as in a tag with no keys.
      if (entries.empty() && !top) fail("empty node below the root", at);
      if (level[i].parentEntry && !entries.empty() && !(entries.back() == *level[i].parentEntry)) {
        fail("interior entry differs from its child's last entry", at);
      }
      for (size_t c = 0; c < children.size(); ++c) {
        nextPages.push_back(children[c]);
        nextEntries.push_back(entries[c]);
      }
      if (leaves) all.insert(all.end(), entries.begin(), entries.end());
    }
    if (leaves) break;
    parentEntries.push_back(std::move(nextEntries));
    level.clear();
    for (size_t i = 0; i < nextPages.size(); ++i) {
      level.push_back(Item{nextPages[i], &parentEntries.back()[i]});
    }
    top = false;
  }
  // Keys must ascend by the tag's collation. Equal keys need strictly rising record numbers, so a
  // repeated key with the same record number fails.
  for (size_t i = 1; i < all.size(); ++i) {
    const int c = tables::compareKeys(all[i - 1].key, all[i].key, tag.type);
    if (c > 0 || (c == 0 && all[i - 1].recno >= all[i].recno)) {
      fail("keys out of order at entry " + std::to_string(i), root);
      break;
    }
  }
  return all;
}

CdxReport Verifier::run() {
  // The size must be a whole number of pages and at least 3072 bytes.
  if (b_.size() < 3 * 1024 || b_.size() % kPage != 0) {
    fail("file size " + std::to_string(b_.size()), 0);
    return report_;
  }
  if (!checkHeader(0, true, 10, "")) return report_;
  const Tag directory{10, KeyType::kCharacter, ' '};
  // The root's page is in the header's first 4 bytes. Each directory entry holds a blank-padded
  // tag name as its key and the tag header's offset as its record number.
  const auto dirEntries = checkTree(static_cast<uint32_t>(le(0, 4)), directory);
  std::vector<KeyEntry> sorted = dirEntries;
  // Sorting by offset puts the tags in the order of their headers.
  std::sort(sorted.begin(), sorted.end(),
            [](const KeyEntry& a, const KeyEntry& b) { return a.recno < b.recno; });
  for (const KeyEntry& e : sorted) {
    std::string name = e.key;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const uint32_t at = e.recno;
    std::string text;
    // The key text ends at its zero byte or at the end of the second header page.
    for (size_t i = at + 512; i < at + 1024 && byte(i) != 0; ++i) text.push_back(b_[i]);
    const auto keyLength = static_cast<uint16_t>(le(at + 12, 2));
    const auto type = types_.count(name) ? types_.at(name) : KeyType::kCharacter;
    // A tag whose header fails is left out of report_.tags.
    if (!checkHeader(at, false, keyLength, text)) continue;
    const Tag tag{keyLength, type, static_cast<uint8_t>(type == KeyType::kCharacter ? ' ' : 0)};
    CdxTagContents contents{name, text, keyLength,
                            checkTree(static_cast<uint32_t>(le(at, 4)), tag)};
    report_.tags.push_back(std::move(contents));
  }
  // The chain starts at header bytes 4 to 7, and each free page's first 4 bytes name the next. 0
  // or kNone ends it, and claim() ends a loop.
  uint32_t free = static_cast<uint32_t>(le(4, 4));
  while (free != 0 && free != kNone) {
    if (!claim(free, "free page")) break;
    for (size_t i = 4; i < kPage; ++i) {
      if (byte(free + i) != 0) {
        fail("free page not zero", free + i);
        break;
      }
    }
    free = static_cast<uint32_t>(le(free, 4));
  }
  // With 8 pages and 7 claimed, this reports "1 pages neither used nor free".
  if (used_.size() != b_.size() / kPage) {
    fail(std::to_string(b_.size() / kPage - used_.size()) + " pages neither used nor free", 0);
  }
  return report_;
}

}  // namespace

// One line per error, each ending in a newline.
std::string CdxReport::text() const {
  std::string t;
  for (const auto& e : errors) t += e + "\n";
  return t;
}

CdxReport verifyCdx(const std::string& bytes, const std::map<std::string, KeyType>& types) {
  return Verifier(bytes, types).run();
}

CdxReport verifyCdx(const std::vector<uint8_t>& bytes,
                    const std::map<std::string, KeyType>& types) {
  // Copies the bytes into a string so that one Verifier serves both overloads.
  return verifyCdx(std::string(bytes.begin(), bytes.end()), types);
}

CdxReport verifyCdxFile(const std::string& path, const std::map<std::string, KeyType>& types) {
  return verifyCdx(readWholeFile(path), types);
}

}  // namespace testing_support
