/*
 * Reads and writes the on-disk parts of a compound index: the header page, interior nodes and
 * compressed leaf nodes. ByteReader and ByteWriter give bounds-checked little- and big-endian
 * access that records a failure instead of stopping. decodeHeader and decodeNodeInto check every
 * field and return a corrupt status carrying the file offset of the bad data. Leaf keys are
 * compressed by compress: each entry packs a record number, a count of bytes shared with the
 * previous key and a count of trailing fill bytes, while the remaining key bytes are stored from
 * the page end downward. LeafWriter builds such pages, and encodeNode rebuilds a page from a
 * decoded Node through it.
 */
#include "tables/internal/cdx_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tables::cdx {

namespace {

constexpr std::array<uint8_t, 4> kMarker = {'R', 'C', 'V', 'L'};
constexpr std::array<uint8_t, 4> kMarkerReversed = {'L', 'V', 'C', 'R'};

// Sets the low `bits` bits, so maskOf(3) is 7. Sixty-four or more gives all ones, because shifting
// a 64-bit value by 64 is undefined.
uint64_t maskOf(unsigned bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

}  // namespace

// Builds a kCorrupt status that names the bad field and carries the file and the byte offset where
// it was found.
Status corrupt(const std::string& what, const std::string& file, uint64_t offset) {
  return Status::error(StatusCode::kCorrupt,
                       "Archivo de \xEDndice da\xF1"
                       "ado (" +
                           what + ")",
                       file, 0, offset);
}

// An out-of-range read marks the reader failed and yields 0. Callers can therefore read a whole
// structure and check ok() once.
uint64_t ByteReader::le(size_t at, size_t width) {
  const std::optional<uint64_t> v = loadLeWidth(bytes_, at, width);
  if (!v) fail();
  return v.value_or(0);
}

uint32_t ByteReader::u32be(size_t at) {
  const std::optional<uint32_t> v = loadBe32(bytes_, at);
  if (!v) fail();
  return v.value_or(0);
}

// An out-of-range write marks the writer failed and writes nothing.
void ByteWriter::le(size_t at, size_t width, uint64_t v) {
  if (!storeLeWidth(bytes_, at, width, v)) fail();
}

void ByteWriter::u32be(size_t at, uint32_t v) {
  if (!storeBe32(bytes_, at, v)) fail();
}

// Copies only when the whole span fits in the buffer.
void ByteWriter::bytes(size_t at, std::span<const uint8_t> data) {
  if (!fits(at, data.size())) return;
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<ptrdiff_t>(at));
}

// Writes each field at its fixed offset; only the change counter is big-endian. The key text goes
// at the start of the text area and the condition right after the key's terminator. For example,
// keyText "NAME" gives keyLen 5 and a condition at position 5.
HeaderBytes encodeHeader(const IndexHeader& h) {
  HeaderBytes bytes{};
  ByteWriter w(bytes);
  w.u32le(header::kRoot, h.root);
  w.u32le(header::kFreePage, h.freePage);
  w.u32be(header::kChangeCounter, h.changeCounter);
  w.u16le(header::kKeyLength, h.keyLength);
  w.u8(header::kOptions, h.options);
  w.u8(header::kSignature, h.signature);
  w.u16le(header::kHeaderLength, h.headerLength);
  w.u16le(header::kPageLength, h.pageLength);
  // Without the marker, those four bytes keep the zeros of the value-initialised header.
  if (h.marker) w.bytes(header::kMarker, kMarker);
  w.u8(header::kIgnoreCase, h.ignoreCase);
  w.u16le(header::kDescending, h.descending);
  // Both lengths count a terminating zero. Only s.size() bytes are copied, so the terminator is
  // the buffer's own zero.
  const auto keyLen = static_cast<uint16_t>(h.keyText.size() + 1);
  const auto condLen = static_cast<uint16_t>(h.conditionText.size() + 1);
  w.u16le(header::kKeyPos, 0);
  w.u16le(header::kKeyLen, keyLen);
  w.u16le(header::kConditionPos, keyLen);
  w.u16le(header::kConditionLen, condLen);
  const auto text = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  w.bytes(header::kTextArea, text(h.keyText));
  w.bytes(header::kTextArea + keyLen, text(h.conditionText));
  return bytes;
}

// All fields are read before anything is checked. Header and page lengths are checked only for a
// directory header that carries the marker. Key length and the placement of both texts are always
// checked.
Result<IndexHeader> decodeHeader(std::span<const uint8_t> bytes, bool directory,
                                 const std::string& file, uint64_t offset) {
  ByteReader r(bytes);
  IndexHeader h;
  h.root = r.u32le(header::kRoot);
  h.freePage = r.u32le(header::kFreePage);
  h.changeCounter = r.u32be(header::kChangeCounter);
  h.keyLength = r.u16le(header::kKeyLength);
  h.options = r.u8(header::kOptions);
  h.signature = r.u8(header::kSignature);
  h.headerLength = r.u16le(header::kHeaderLength);
  h.pageLength = r.u16le(header::kPageLength);
  const auto marker = r.bytes(header::kMarker, 4);
  h.ignoreCase = r.u8(header::kIgnoreCase);
  h.descending = r.u16le(header::kDescending);
  const uint16_t condPos = r.u16le(header::kConditionPos);
  const uint16_t condLen = r.u16le(header::kConditionLen);
  const uint16_t keyPos = r.u16le(header::kKeyPos);
  const uint16_t keyLen = r.u16le(header::kKeyLen);
  // A single check covers every read above, since a failed read only sets the reader's failure
  // flag.
  if (!r.ok() || bytes.size() < kHeaderSize) return corrupt("cabecera incompleta", file, offset);
  // The marker is accepted in either byte order.
  h.marker = std::equal(marker.begin(), marker.end(), kMarker.begin()) ||
             std::equal(marker.begin(), marker.end(), kMarkerReversed.begin());
  if (directory && h.marker) {
    if (h.headerLength != kHeaderSize) return corrupt("longitud de cabecera", file, offset + 16);
    // The page length must be a power of two from 512 to 8192. For example, 1024 passes, while
    // 1536 fails has_single_bit.
    if (h.pageLength < 512 || h.pageLength > 8192 || !std::has_single_bit(h.pageLength)) {
      return corrupt("longitud de p\xE1gina", file, offset + 18);
    }
  }
  if (h.keyLength == 0 || h.keyLength > kMaxKeyLength) {
    return corrupt("longitud de clave", file, offset + header::kKeyLength);
  }
  // A zero length leaves the string empty. Otherwise the span must lie inside the text area and
  // contain a zero byte, and the text ends at the first zero.
  const auto text = [&](uint16_t pos, uint16_t len, std::string& out) {
    if (len == 0) return true;
    if (pos + size_t{len} > kTextAreaSize) return false;
    const auto area = bytes.subspan(header::kTextArea + pos, len);
    const auto end = std::find(area.begin(), area.end(), uint8_t{0});
    if (end == area.end()) return false;
    out.assign(area.begin(), end);
    return true;
  };
  // Each text must fit on its own. Together they may exceed kMaxTextLength only by their two
  // terminators.
  if (!text(keyPos, keyLen, h.keyText) || !text(condPos, condLen, h.conditionText) ||
      size_t{keyLen} + condLen > kMaxTextLength + 2u) {
    return corrupt("texto de clave o condici\xF3n fuera de su \xE1rea", file,
                   offset + header::kKeyPos);
  }
  return h;
}

// Fill is a space for character keys and zero otherwise. countBits is the number of bits needed to
// count up to keyLength: keyLength 10 gives bit_width 4.
LeafFormat LeafFormat::of(uint16_t keyLength, KeyType type) {
  LeafFormat f;
  f.keyLength = keyLength;
  f.fill = type == KeyType::kCharacter ? ' ' : 0;
  f.countBits = static_cast<uint8_t>(std::bit_width(keyLength));
  return f;
}

// Entries start 3 bytes wide for counts of up to 8 bits, 4 bytes for up to 12 bits, and 5 bytes
// beyond that. For example, countBits 4 gives 3.
uint8_t LeafFormat::startWidth() const { return countBits <= 8 ? 3 : countBits <= 12 ? 4 : 5; }

// Starts at the larger of startWidth and atLeast, then widens until recnoBits(w) can hold recno.
// At kMaxEntryWidth it stops even if recno still does not fit, and add then refuses the entry.
uint8_t LeafFormat::widthFor(uint32_t recno, uint8_t atLeast) const {
  uint8_t w = std::max(startWidth(), atLeast);
  while (w < kMaxEntryWidth && maskOf(recnoBits(w)) < recno) ++w;
  return w;
}

// For example, "AB" plus eight spaces (length 10): one word from the end matches, so n is 8. The
// byte loop then stops at 'B', and the result is 8.
size_t LeafFormat::trailing(std::string_view key) const {
  // Most keys are a short text in a wide field, so mostly fill: eight bytes at a time.
  uint64_t fills;
  // The fill byte is in every position of the word, so the word compare does not depend on byte
  // order.
  std::memset(&fills, fill, sizeof fills);
  size_t n = 0;
  for (; n + 8 <= key.size(); n += 8) {
    uint64_t word;
    std::memcpy(&word, key.data() + key.size() - n - 8, 8);
    if (word != fills) break;
  }
  while (n < key.size() && static_cast<uint8_t>(key[key.size() - 1 - n]) == fill) ++n;
  return n;
}

LeafWriter::LeafWriter(const LeafFormat& format, uint8_t width) : format_(format), width_(width) {}

// Clears the page for reuse. Entries will grow up from kLeafEntries and key bytes down from
// kPageSize, and free_ is the gap between them.
void LeafWriter::reset() {
  page_.fill(0);
  count_ = 0;
  free_ = kLeafSpace;
  keyEnd_ = kPageSize;
  previous_.clear();
  previousSignificant_ = 0;
}

namespace {

// dup is bytes taken from the previous key, trail is fill bytes dropped from the end, and stored
// is the bytes between them written to the page. The three always add up to the key length.
struct Compression {
  size_t dup = 0;
  size_t trail = 0;
  size_t stored = 0;
};

// The duplicate count stops at the previous key's last significant byte, so a reader that
// rebuilds the previous key without its fill gets the same key.
Compression compress(const LeafFormat& f, std::string_view previous, size_t previousSignificant,
                     bool first, std::string_view key) {
  Compression c;
  if (!first && key == previous) {
    // A run of one value (common in a column of few values) stores nothing after its first.
    c.dup = previousSignificant;
    c.trail = key.size() - previousSignificant;
    return c;
  }
  // Trailing fill is never stored, whatever the previous key was.
  c.trail = f.trailing(key);
  const size_t significant = key.size() - c.trail;
  if (!first) {
    // The shared prefix is capped so it never reaches into the fill of either key. For example,
    // previous "ABC  " and key "ABD  " give trail 2, dup 2 and stored 1.
    const size_t limit = std::min({previousSignificant, significant, previous.size()});
    c.dup = firstDifference(previous, key, limit);
  }
  c.stored = significant - c.dup;
  return c;
}

}  // namespace

// Gives the number of key bytes this key would add to a leaf after `previous`, or as the first
// entry when `previous` is null, without a writer.
size_t leafStoredLength(const LeafFormat& format, const std::string* previous,
                        std::string_view key) {
  if (previous == nullptr) return compress(format, {}, 0, true, key).stored;
  return compress(format, *previous, previous->size() - format.trailing(*previous), false, key)
      .stored;
}

// Returns false, leaving the page as it was, when the key length is wrong, the record number
// exceeds the width's record bits, or the entry plus its stored bytes no longer fit.
bool LeafWriter::add(std::string_view key, uint32_t recno) {
  if (key.size() != format_.keyLength) return false;
  const uint8_t recBits = format_.recnoBits(width_);
  if (recno > maskOf(recBits)) return false;
  const Compression c = compress(format_, previous_, previousSignificant_, count_ == 0, key);
  if (free_ < width_ + c.stored) return false;
  // The record number takes the low recBits, the dup count sits just above it, and the trail count
  // fills the top countBits of the width_-byte entry. With width 3 and countBits 4, trail occupies
  // bits 20 to 23.
  const uint64_t entry = uint64_t{recno} | (uint64_t{c.dup} << recBits) |
                         (uint64_t{c.trail} << (8 * width_ - format_.countBits));
  ByteWriter w(page_);
  w.le(node::kLeafEntries + count_ * width_, width_, entry);
  keyEnd_ -= c.stored;
  // Stores only the key's middle part, from byte dup, just below the earlier keys.
  std::memcpy(page_.data() + keyEnd_, key.data() + c.dup, c.stored);
  free_ -= width_ + c.stored;
  ++count_;
  // The full key and its significant length feed the next call to compress.
  previous_.assign(key);
  previousSignificant_ = key.size() - c.trail;
  return true;
}

// Writes the node header, including the masks and bit counts a reader uses to unpack entries; dup
// and trail share countBits. It returns the writer's own page.
const Page& LeafWriter::finish(uint16_t kind, uint32_t left, uint32_t right) {
  ByteWriter w(page_);
  const uint8_t recBits = format_.recnoBits(width_);
  const auto countMask = static_cast<uint8_t>(maskOf(format_.countBits));
  w.u16le(node::kKind, kind);
  w.u16le(node::kKeyCount, static_cast<uint16_t>(count_));
  w.u32le(node::kLeft, left);
  w.u32le(node::kRight, right);
  w.u16le(node::kFreeBytes, static_cast<uint16_t>(free_));
  // The record mask field holds 32 bits, so the mask is capped there.
  w.u32le(node::kRecnoMask, static_cast<uint32_t>(maskOf(std::min<unsigned>(recBits, 32))));
  w.u8(node::kDupMask, countMask);
  w.u8(node::kTrailMask, countMask);
  w.u8(node::kRecnoBits, recBits);
  w.u8(node::kDupBits, format_.countBits);
  w.u8(node::kTrailBits, format_.countBits);
  w.u8(node::kEntryWidth, width_);
  return page_;
}

// Decodes into a fresh Node and passes any corrupt status on.
Result<Node> decodeNode(std::span<const uint8_t> page, uint32_t offset, const LeafFormat& format,
                        const std::string& file, const PageGeometry& geometry) {
  Node n;
  if (Status s = decodeNodeInto(page, offset, format, file, geometry, n); !s) return s;
  return n;
}

// Reuses the strings already in n.entries so that repeated decoding into one Node reallocates
// little. Interior entries are a key, a big-endian record number and a child position. Leaf
// entries are unpacked and each key rebuilt from its predecessor. With kFirstOfEach, each run of
// equal keys keeps only its first entry and record number.
Status decodeNodeInto(std::span<const uint8_t> page, uint32_t offset, const LeafFormat& format,
                      const std::string& file, const PageGeometry& geometry, Node& n,
                      LeafKeys keys) {
  const size_t pageLength = geometry.pageLength;
  const size_t leafSpace = pageLength - kLeafHeaderSize;
  const uint64_t base = geometry.position(offset);
  ByteReader r(page);
  n.offset = offset;
  n.width = 0;
  n.checked = false;
  n.children.clear();
  n.kind = r.u16le(node::kKind);
  const uint16_t count = r.u16le(node::kKeyCount);
  n.left = r.u32le(node::kLeft);
  n.right = r.u32le(node::kRight);
  // Checked after reading the header, since the reader only records a failure.
  if (!r.ok() || page.size() < pageLength) return corrupt("nodo incompleto", file, base);
  if (n.kind > (kKindLeaf | kKindRootBit)) return corrupt("tipo de nodo", file, base);
  const size_t keyLength = format.keyLength;
  if (!n.isLeaf()) {
    const size_t entrySize = keyLength + 8;
    // An interior node must have from one key up to its capacity for this key length and page
    // length.
    if (count == 0 || count > interiorCapacity(format.keyLength, pageLength)) {
      return corrupt("n\xFAmero de claves del nodo interior", file, base + node::kKeyCount);
    }
    n.entries.resize(count);
    n.children.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const size_t at = node::kInteriorEntries + i * entrySize;
      const auto key = r.bytes(at, keyLength);
      n.entries[i].key.assign(reinterpret_cast<const char*>(key.data()), key.size());
      n.entries[i].recno = r.u32be(at + keyLength);
      n.children[i] = r.u32be(at + keyLength + 4);
      if (!geometry.validPointer(n.children[i])) {
        return corrupt("posici\xF3n de nodo hijo", file, base + at + keyLength + 4);
      }
    }
    if (!r.ok()) return corrupt("nodo interior incompleto", file, base);
    return Status::ok();
  }
  const uint16_t freeBytes = r.u16le(node::kFreeBytes);
  const uint32_t recMask = r.u32le(node::kRecnoMask);
  const uint8_t dupMask = r.u8(node::kDupMask);
  const uint8_t trailMask = r.u8(node::kTrailMask);
  const uint8_t recBits = r.u8(node::kRecnoBits);
  const uint8_t dupBits = r.u8(node::kDupBits);
  const uint8_t trailBits = r.u8(node::kTrailBits);
  n.width = r.u8(node::kEntryWidth);
  // The bit counts must fit inside the entry width, and each stored mask must equal the mask of
  // its bit count.
  if (n.width == 0 || n.width > kMaxEntryWidth || dupBits > 8 || trailBits > 8 || recBits > 32 ||
      recBits + dupBits + trailBits > 8 * n.width || recMask != maskOf(recBits) ||
      dupMask != maskOf(dupBits) || trailMask != maskOf(trailBits)) {
    return corrupt("formato de las entradas de la hoja", file, base + node::kRecnoMask);
  }
  // The entries alone must fit in the leaf space.
  if (size_t{count} * n.width > leafSpace) {
    return corrupt("n\xFAmero de claves de la hoja", file, base + node::kKeyCount);
  }
  const size_t entriesEnd = node::kLeafEntries + size_t{count} * n.width;
  size_t keyEnd = pageLength;
  const bool firstOfEach = keys == LeafKeys::kFirstOfEach;
  size_t kept = 0;
  size_t previousTrail = 0;  // trailing fill bytes the previous entry's key has at least
  for (size_t i = 0; i < count; ++i) {
    const uint64_t v = r.le(node::kLeafEntries + i * n.width, n.width);
    const auto recno = static_cast<uint32_t>(v & recMask);
    size_t dup = (v >> recBits) & dupMask;
    const size_t trail = (v >> (8 * n.width - trailBits)) & trailMask;
    // The first entry has no predecessor, so its dup count is taken as zero whatever the page
    // holds.
    if (i == 0) dup = 0;
    const uint64_t at = base + node::kLeafEntries + i * n.width;
    if (recno == 0) return corrupt("n\xFAmero de registro 0", file, at);
    if (dup + trail > keyLength) return corrupt("contadores de una entrada de la hoja", file, at);
    const size_t stored = keyLength - dup - trail;
    // Key bytes grow downward and may not cross into the entry table. For example, 10 entries of
    // width 3 end at kLeafEntries + 30.
    if (keyEnd < entriesEnd + stored) return corrupt("claves de la hoja solapadas", file, at);
    keyEnd -= stored;
    // Nothing stored and the rest fill that the previous key also ends with: the same key.
    if (firstOfEach && i > 0 && stored == 0 && dup + previousTrail >= keyLength) {
      // A skipped key equals the kept one, so the largest trail seen in the run stays valid for
      // the next comparison.
      previousTrail = std::max(previousTrail, trail);
      continue;
    }
    const auto bytes = r.bytes(keyEnd, stored);
    if (bytes.size() != stored) return corrupt("hoja incompleta", file, base);
    // Grows the vector only past what an earlier decode left, so existing strings are reused.
    if (kept == n.entries.size()) n.entries.emplace_back();
    // The key is its predecessor's first `dup` bytes, the stored ones, then `trail` fill bytes.
    std::string& key = n.entries[kept].key;
    key.resize(keyLength);
    char* out = key.data();
    // Copies from the last kept key, which under kFirstOfEach equals any skipped entries in
    // between.
    if (dup != 0) std::memcpy(out, n.entries[kept - 1].key.data(), dup);
    if (stored != 0) std::memcpy(out + dup, bytes.data(), stored);
    std::memset(out + dup + stored, format.fill, trail);
    // Catches equal keys that were still stored with some bytes.
    if (firstOfEach && kept > 0 && key == n.entries[kept - 1].key) {
      previousTrail = std::max(previousTrail, trail);
      continue;
    }
    n.entries[kept].recno = recno;
    previousTrail = trail;
    ++kept;
  }
  // Drops entries left over from an earlier decode into this Node.
  n.entries.resize(kept);
  if (!r.ok()) return corrupt("hoja incompleta", file, base);
  // The header's free count must match the gap left between the entries and the lowest key byte.
  if (freeBytes != keyEnd - entriesEnd) {
    return corrupt("bytes libres de la hoja", file, base + node::kFreeBytes);
  }
  return Status::ok();
}

// A leaf is rebuilt through LeafWriter at the node's entry width, and returns nullopt if any entry
// is refused. An interior node is written as fixed entries and returns nullopt when there are too
// many or a write falls outside the page.
std::optional<Page> encodeNode(const Node& n, const LeafFormat& format) {
  if (n.isLeaf()) {
    LeafWriter w(format, n.width);
    for (const KeyEntry& e : n.entries) {
      if (!w.add(e.key, e.recno)) return std::nullopt;
    }
    return w.finish(n.kind, n.left, n.right);
  }
  if (n.entries.size() > interiorCapacity(format.keyLength)) return std::nullopt;
  Page page{};
  ByteWriter w(page);
  w.u16le(node::kKind, n.kind);
  w.u16le(node::kKeyCount, static_cast<uint16_t>(n.entries.size()));
  w.u32le(node::kLeft, n.left);
  w.u32le(node::kRight, n.right);
  const size_t entrySize = format.keyLength + 8u;
  for (size_t i = 0; i < n.entries.size(); ++i) {
    const size_t at = node::kInteriorEntries + i * entrySize;
    const std::string& key = n.entries[i].key;
    w.bytes(at, std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    w.u32be(at + format.keyLength, n.entries[i].recno);
    w.u32be(at + format.keyLength + 4, n.children[i]);
  }
  if (!w.ok()) return std::nullopt;
  return page;
}

}  // namespace tables::cdx
