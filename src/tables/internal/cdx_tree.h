// Search and change of one tag's B-tree through a PageStore. The caller holds the store's read
// or write scope around every call. Between calls the tree keeps only a cursor: the leaf and the
// place in it of the entry it answered last. A next() or previous() from that very entry moves
// along the leaf and its neighbours instead of descending from the root, as long as the store's
// epoch shows that no page changed since (another copy's change moves it when the scope begins,
// so that change is seen by the next call all the same). Keys met out of order, within a node,
// between neighbouring leaves or between an interior entry and its child, are reported as a
// damaged file rather than passed over.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tables/internal/cdx_format.h"
#include "tables/internal/cdx_store.h"
#include "tables/internal/engine_only.h"

namespace tables::cdx {

class Tree {
 public:
  Tree(PageStore& store, uint32_t headerOffset, const LeafFormat& format, KeyType type)
      : store_(store), headerOffset_(headerOffset), format_(format), type_(type) {}

  using Found = Result<std::optional<KeyEntry>>;
  Found first();
  Found last();
  Found next(const KeyEntry& after);
  Found previous(const KeyEntry& before);
  // Appends to `into` the first entry of each run of equal keys, up to `limit` of them, from
  // the first run whose key is greater than `*after` (from the first entry when null). Leaves
  // that the cache does not hold decoded are decoded one at a time into scratch nodes; a run
  // that fills a whole leaf is passed by a descent.
  Status runHeads(const std::string* after, size_t limit, std::vector<KeyEntry>& into);
  Found seek(std::string_view search);
  Result<uint32_t> keyCount();
  Result<uint32_t> position(const KeyEntry& entry);
  Result<std::vector<KeyEntry>> all();

  // REQUIRES: the store's write scope.
  Status insert(const KeyEntry& entry);
  Status remove(const KeyEntry& entry);

  int compare(const KeyEntry& a, const KeyEntry& b) const;

 private:
  struct Cursor {
    uint64_t epoch = ~uint64_t{0};
    uint32_t leaf = kNoNode;
    size_t index = 0;
  };
  // The cursor's leaf when the cursor stands on `entry` and nothing changed since it was set.
  Node* atCursor(const KeyEntry& entry);
  void setCursor(const Node& leaf, size_t index);
  Found stepRight(Node* leaf);
  Found stepLeft(Node* leaf);
  // The node at `offset`, its keys checked to be in order the first time it is used.
  Result<Node*> ordered(uint32_t offset);
  Status checkOrder(Node& node);
  struct Path {
    std::vector<Node*> nodes;   // root first
    std::vector<size_t> index;  // index[d]: the entry of nodes[d] that leads to nodes[d + 1]
  };
  template <typename Pred>
  Found firstWhere(Pred pred);
  template <typename Pred>
  Found lastWhere(Pred pred);
  Result<Node*> rootNode();
  Result<Node*> child(const Node& parent, size_t i);
  Result<Node*> leftmostLeaf();
  Result<uint64_t> pageLimit();
  Result<Path> descend(const KeyEntry& target);
  bool fits(const Node& node) const;
  Status settle(Path& path, size_t depth, bool appending);
  Status split(Path& path, size_t depth, bool appending);
  Status unlinkEmpty(Path& path, size_t depth);
  Status collapseRoot();

  PageStore& store_;
  uint32_t headerOffset_;
  LeafFormat format_;
  KeyType type_;
  Cursor cursor_;
  Node scratch_[2];  // the leaves a runHeads() walk passes through
};

}  // namespace tables::cdx
