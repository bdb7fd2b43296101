/*
 * Keeps a B+-tree of key and record-number entries in the pages of a PageStore. Each interior
 * entry repeats the last entry of its child, so it is the highest entry of that subtree, and nodes
 * on a level are chained left and right. Reads either descend from the root with binary searches
 * (firstWhere, lastWhere, descend) or walk the leaf chain; along the way they check order, links
 * and depth, and report any mismatch as corruption instead of trusting the file. A cursor
 * remembers the last leaf and index returned, so next and previous can step without a new descent.
 * Insert and remove repair the path upward through settle, split, unlinkEmpty and collapseRoot,
 * and mark every touched node dirty in the store.
 */
#include "tables/internal/cdx_tree.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace tables::cdx {

namespace {

// Deeper than any tree of a 2^31-byte file; a longer descent means a cycle in a damaged file.
constexpr size_t kMaxDepth = 32;

}  // namespace

// Entries order by key under the tree's key type first, then by record number, so equal keys stay
// distinct and sorted by record.
int Tree::compare(const KeyEntry& a, const KeyEntry& b) const {
  if (int c = compareKeys(a.key, b.key, type_); c != 0) return c;
  return a.recno < b.recno ? -1 : a.recno > b.recno ? 1 : 0;
}

// The order scan runs only the first time a decoded node is handed out; checkOrder sets its
// checked flag, so later fetches of the same cached node skip it.
Result<Node*> Tree::ordered(uint32_t offset) {
  auto n = store_.node(offset, format_);
  if (n && !(*n)->checked) {
    if (Status s = checkOrder(**n); !s) return s;
  }
  return n;
}

// Entries must rise strictly: an equal neighbour counts as out of order too, since compare returns
// zero only for identical entries.
Status Tree::checkOrder(Node& node) {
  for (size_t i = 1; i < node.entries.size(); ++i) {
    if (compare(node.entries[i - 1], node.entries[i]) >= 0)
      return corrupt("claves fuera de orden", store_.path(), node.offset);
  }
  node.checked = true;
  return Status::ok();
}

Result<Node*> Tree::rootNode() {
  auto root = store_.root(headerOffset_);
  if (!root) return root.status();
  return ordered(*root);
}

// Besides fetching child i, this rejects a root flag below the top and requires the child's last
// entry to equal the parent's entry i, which is what lets binary searches over interior entries
// choose a child.
Result<Node*> Tree::child(const Node& parent, size_t i) {
  auto n = ordered(parent.children[i]);
  if (!n) return n;
  if ((*n)->isRoot()) return corrupt("nodo ra\xEDz bajo otro nodo", store_.path(), (*n)->offset);
  // The interior entry repeats its child's last entry: anything else means that keys of the
  // subtree lie outside the range the parent gives them.
  if ((*n)->entries.empty() || !((*n)->entries.back() == parent.entries[i]))
    return corrupt("entrada interior distinta de su hijo", store_.path(), parent.offset);
  return n;
}

// One more than the number of whole pages in the file; a walk along the leaf chain that hops more
// often than this is going round a cycle.
Result<uint64_t> Tree::pageLimit() {
  auto size = store_.file().size();
  if (!size) return size.status();
  return *size / kPageSize + 1;
}

void Tree::setCursor(const Node& leaf, size_t index) {
  cursor_ = Cursor{store_.epoch(), leaf.offset, index};
}

// The cursor counts only under the store epoch it was set in (the store moves its epoch when it
// drops its cache or opens a change) and only if the leaf still holds the same entry at the same
// index; any miss returns null and the caller does a full descent.
Node* Tree::atCursor(const KeyEntry& entry) {
  if (cursor_.epoch != store_.epoch() || cursor_.leaf == kNoNode) return nullptr;
  auto n = ordered(cursor_.leaf);
  if (!n) return nullptr;  // the descent that follows reports it
  Node* leaf = *n;
  if (!leaf->isLeaf() || cursor_.index >= leaf->entries.size() ||
      !(leaf->entries[cursor_.index] == entry))
    return nullptr;
  return leaf;
}

// Within the leaf only the index moves; past its end the right link is followed, and the neighbour
// must be a leaf that links back and whose first entry lies above this leaf's last.
Tree::Found Tree::stepRight(Node* leaf) {
  if (cursor_.index + 1 < leaf->entries.size()) {
    ++cursor_.index;
    return std::optional<KeyEntry>(leaf->entries[cursor_.index]);
  }
  const KeyEntry after = leaf->entries.back();
  if (leaf->right == kNoNode) return std::optional<KeyEntry>();
  auto right = ordered(leaf->right);
  if (!right) return right.status();
  Node* r = *right;
  if (!r->isLeaf() || r->left != leaf->offset)
    return corrupt("cadena de hojas", store_.path(), leaf->offset);
  // An empty neighbour has no entry to step to, so a descent from the root finds the first entry
  // above the one just passed.
  if (r->entries.empty()) {
    return firstWhere([&](const KeyEntry& e) { return compare(e, after) > 0; });
  }
  if (compare(r->entries.front(), after) <= 0)
    return corrupt("claves fuera de orden entre hojas vecinas", store_.path(), r->offset);
  setCursor(*r, 0);
  return std::optional<KeyEntry>(r->entries.front());
}

// Mirror of stepRight toward lower entries: the left neighbour must link back to this leaf and end
// below its first entry.
Tree::Found Tree::stepLeft(Node* leaf) {
  if (cursor_.index > 0) {
    --cursor_.index;
    return std::optional<KeyEntry>(leaf->entries[cursor_.index]);
  }
  const KeyEntry before = leaf->entries.front();
  if (leaf->left == kNoNode) return std::optional<KeyEntry>();
  auto left = ordered(leaf->left);
  if (!left) return left.status();
  Node* l = *left;
  if (!l->isLeaf() || l->right != leaf->offset)
    return corrupt("cadena de hojas", store_.path(), leaf->offset);
  if (l->entries.empty()) {
    return lastWhere([&](const KeyEntry& e) { return compare(e, before) < 0; });
  }
  if (compare(l->entries.back(), before) >= 0)
    return corrupt("claves fuera de orden entre hojas vecinas", store_.path(), l->offset);
  setCursor(*l, l->entries.size() - 1);
  return std::optional<KeyEntry>(l->entries.back());
}

// `pred` is false for a first part of the order and true from some entry on.
template <typename Pred>
Tree::Found Tree::firstWhere(Pred pred) {
  // In an interior node the first entry that satisfies pred is the highest of the first subtree
  // holding any satisfying entry, so the descent enters that child; when no interior entry
  // satisfies it, no entry below does either and the answer is empty.
  auto n = rootNode();
  for (size_t depth = 0; n; ++depth) {
    const Node& node = **n;
    if (depth > kMaxDepth)
      return corrupt("\xE1rbol demasiado profundo", store_.path(), node.offset);
    const auto it = std::partition_point(node.entries.begin(), node.entries.end(),
                                         [&](const KeyEntry& e) { return !pred(e); });
    if (it == node.entries.end()) return std::optional<KeyEntry>();
    const auto i = static_cast<size_t>(it - node.entries.begin());
    if (node.isLeaf()) {
      // An answer that opens its leaf must not have been due earlier: an interior key lower
      // than its child's keys would have sent the search past them.
      if (i == 0 && node.left != kNoNode) {
        auto left = ordered(node.left);
        if (!left) return left.status();
        if (!(*left)->isLeaf() || ((*left)->entries.size() && pred((*left)->entries.back())))
          return corrupt("claves fuera de orden", store_.path(), node.offset);
      }
      // The cursor is left on the answer so that next() can continue from it with a single step.
      setCursor(node, i);
      return std::optional<KeyEntry>(*it);
    }
    n = child(node, i);
  }
  return n.status();
}

// `pred` is true for a first part of the order and false from some entry on.
template <typename Pred>
Tree::Found Tree::lastWhere(Pred pred) {
  auto n = rootNode();
  for (size_t depth = 0; n; ++depth) {
    const Node& node = **n;
    if (depth > kMaxDepth)
      return corrupt("\xE1rbol demasiado profundo", store_.path(), node.offset);
    // `it` is the first entry where pred fails. Example: interior entries 10, 20, 30 with pred
    // "below 25" give it at 30, so the descent enters the child holding keys above 20 up to 30,
    // which may hold 21 to 24 or nothing below 25. When every entry passes, the last child is
    // taken.
    const auto it = std::partition_point(node.entries.begin(), node.entries.end(), pred);
    if (!node.isLeaf()) {
      const size_t i = it == node.entries.end() ? node.entries.size() - 1
                                                : static_cast<size_t>(it - node.entries.begin());
      n = child(node, i);
      continue;
    }
    // Some entries pass, so the answer is the one before `it`. If all pass, the right neighbour's
    // first entry must fail, or the answer would lie further right.
    if (it != node.entries.begin()) {
      if (it == node.entries.end() && node.right != kNoNode) {
        auto right = ordered(node.right);
        if (!right) return right.status();
        if (!(*right)->isLeaf() || ((*right)->entries.size() && pred((*right)->entries.front())))
          return corrupt("claves fuera de orden", store_.path(), node.offset);
      }
      setCursor(node, static_cast<size_t>(it - node.entries.begin()) - 1);
      return std::optional<KeyEntry>(*(it - 1));
    }
    // Every entry of this leaf is too high: the answer ends the leaf to the left.
    if (node.left == kNoNode) return std::optional<KeyEntry>();
    // The left neighbour must be a non-empty leaf whose last entry passes pred and lies below this
    // leaf's first entry.
    auto left = ordered(node.left);
    if (!left) return left.status();
    const Node& l = **left;
    if (!l.isLeaf() || l.entries.empty() || !pred(l.entries.back()) ||
        (!node.entries.empty() && compare(l.entries.back(), node.entries.front()) >= 0)) {
      return corrupt("vecino izquierdo fuera de orden", store_.path(), node.offset);
    }
    setCursor(l, l.entries.size() - 1);
    return std::optional<KeyEntry>(l.entries.back());
  }
  return n.status();
}

// A predicate true everywhere makes firstWhere stop at the lowest entry, as last() reaches the
// highest.
Tree::Found Tree::first() {
  return firstWhere([](const KeyEntry&) { return true; });
}

Tree::Found Tree::last() {
  return lastWhere([](const KeyEntry&) { return true; });
}

// With the cursor on `after` this is one step; otherwise a descent finds the first entry strictly
// above it in the full key-and-record order.
Tree::Found Tree::next(const KeyEntry& after) {
  if (Node* leaf = atCursor(after)) return stepRight(leaf);
  return firstWhere([&](const KeyEntry& e) { return compare(e, after) > 0; });
}

Tree::Found Tree::previous(const KeyEntry& before) {
  if (Node* leaf = atCursor(before)) return stepLeft(leaf);
  return lastWhere([&](const KeyEntry& e) { return compare(e, before) < 0; });
}

// Appends to `into` the first entry of each distinct key, at most limit of them, starting at the
// first key above *after compared by key alone, or at the lowest entry when after is null.
// Example: keys A A B C C with limit 2 add the first A and the first B.
Status Tree::runHeads(const std::string* after, size_t limit, std::vector<KeyEntry>& into) {
  if (limit == 0) return Status::ok();
  Found start =
      after ? firstWhere([&](const KeyEntry& e) { return compareKeys(e.key, *after, type_) > 0; })
            : first();
  if (!start) return start.status();
  if (!*start) return Status::ok();
  // firstWhere left the cursor on the start entry, which names the leaf and index to walk from.
  auto startLeaf = ordered(cursor_.leaf);
  if (!startLeaf) return startLeaf.status();
  auto limitPages = pageLimit();
  if (!limitPages) return limitPages.status();
  const Node* leaf = *startLeaf;
  size_t index = cursor_.index;
  // The walk below leaves the cursor where no later step can trust it.
  cursor_ = Cursor{};
  KeyEntry last = leaf->entries[index];
  into.push_back(last);
  size_t added = 1;
  ++index;
  for (uint64_t hops = 0;; ++hops) {
    for (; index < leaf->entries.size(); ++index) {
      const KeyEntry& e = leaf->entries[index];
      // Entries with the same key as the last head belong to its run and are skipped.
      if (e.key == last.key) continue;
      last = e;
      into.push_back(e);
      if (++added == limit) return Status::ok();
    }
    if (leaf->right == kNoNode) return Status::ok();
    // More hops than the file has pages means the leaf chain loops.
    if (hops > *limitPages) return corrupt("cadena de hojas", store_.path(), leaf->offset);
    if (!leaf->entries.empty() && leaf->entries.front().key == last.key &&
        leaf->entries.back().key == last.key) {
      // A run that fills a whole leaf may fill many more: a descent passes the rest of it.
      Found past =
          firstWhere([&](const KeyEntry& e) { return compareKeys(e.key, last.key, type_) > 0; });
      if (!past) return past.status();
      if (!*past) return Status::ok();
      auto pastLeaf = ordered(cursor_.leaf);
      if (!pastLeaf) return pastLeaf.status();
      leaf = *pastLeaf;
      index = cursor_.index;
      cursor_ = Cursor{};
      continue;
    }
    // The last entry of the leaf being left is what the right neighbour's first entry must exceed.
    if (!leaf->entries.empty()) last = leaf->entries.back();
    const uint32_t from = leaf->offset;
    // Two scratch nodes alternate by hop, so decoding the right neighbour never overwrites a
    // scratch node that still holds the leaf being left.
    Node& scratch = scratch_[hops % 2];
    assert(&scratch != leaf && "the scratch decoded into is never the leaf being left");
    // passingNode returns the cached node when it is already decoded; otherwise it decodes the
    // page into scratch with LeafKeys::kFirstOfEach and keeps only the page bytes in the store, so
    // a long walk does not grow the decoded-node memory.
    auto right = store_.passingNode(leaf->right, format_, scratch, LeafKeys::kFirstOfEach);
    if (!right) return right.status();
    Node* r = *right;
    if (!r->isLeaf() || r->left != from) return corrupt("cadena de hojas", store_.path(), from);
    // A node that was never checked gets the same order check that ordered() applies.
    if (!r->checked) {
      if (Status s = checkOrder(*r); !s) return s;
    }
    if (!r->entries.empty() && compare(r->entries.front(), last) <= 0)
      return corrupt("claves fuera de orden entre hojas vecinas", store_.path(), r->offset);
    leaf = r;
    index = 0;
  }
}

// First entry whose key, compared with search by compareKeyPrefix under the tree's type, is not
// below it.
Tree::Found Tree::seek(std::string_view search) {
  return firstWhere([&](const KeyEntry& e) { return compareKeyPrefix(e.key, search, type_) >= 0; });
}

// Follows child 0 from the root down to a leaf, with the same depth bound as the searches.
Result<Node*> Tree::leftmostLeaf() {
  auto n = rootNode();
  for (size_t depth = 0; n && !(*n)->isLeaf(); ++depth) {
    if (depth > kMaxDepth)
      return corrupt("\xE1rbol demasiado profundo", store_.path(), (*n)->offset);
    n = child(**n, 0);
  }
  return n;
}

// Gathers every entry by walking the leaf chain from the leftmost leaf, checking across each link
// that order keeps rising and that hops stay within the page limit.
Result<std::vector<KeyEntry>> Tree::all() {
  auto limit = pageLimit();
  if (!limit) return limit.status();
  auto n = leftmostLeaf();
  std::vector<KeyEntry> entries;
  for (uint64_t hops = 0; n; ++hops) {
    if (hops > *limit || !(*n)->isLeaf()) {
      return corrupt("cadena de hojas", store_.path(), (*n)->offset);
    }
    if (!entries.empty() && !(*n)->entries.empty() &&
        compare(entries.back(), (*n)->entries.front()) >= 0)
      return corrupt("claves fuera de orden entre hojas vecinas", store_.path(), (*n)->offset);
    entries.insert(entries.end(), (*n)->entries.begin(), (*n)->entries.end());
    if ((*n)->right == kNoNode) return entries;
    n = ordered((*n)->right);
  }
  return n.status();
}

// The leftmost leaf is counted decoded; each later leaf adds the count from store links, which for
// a page decoded before reads its header from the kept bytes without decoding again.
Result<uint32_t> Tree::keyCount() {
  auto limit = pageLimit();
  if (!limit) return limit.status();
  auto leftmost = leftmostLeaf();
  if (!leftmost) return leftmost.status();
  uint32_t count = static_cast<uint32_t>((*leftmost)->entries.size());
  uint32_t offset = (*leftmost)->right;
  for (uint64_t hops = 0; offset != kNoNode; ++hops) {
    auto links = store_.links(offset, format_);
    if (!links) return links.status();
    if (hops > *limit || !links->isLeaf()) return corrupt("cadena de hojas", store_.path(), offset);
    count += links->count;
    offset = links->right;
  }
  return count;
}

// Returns the 1-based rank of entry in the whole order, or 0 when it is absent. Example: index 2
// in its leaf, with leaves of 5 and 3 entries to the left, gives 2 + 5 + 3 + 1 = 11.
Result<uint32_t> Tree::position(const KeyEntry& entry) {
  auto path = descend(entry);
  if (!path) return path.status();
  const Node* leaf = path->nodes.back();
  const auto it = std::partition_point(leaf->entries.begin(), leaf->entries.end(),
                                       [&](const KeyEntry& e) { return compare(e, entry) < 0; });
  if (it == leaf->entries.end() || !(*it == entry)) return uint32_t{0};
  auto limit = pageLimit();
  if (!limit) return limit.status();
  uint32_t before = static_cast<uint32_t>(it - leaf->entries.begin());
  uint32_t offset = leaf->left;
  for (uint64_t hops = 0; offset != kNoNode; ++hops) {
    auto links = store_.links(offset, format_);
    if (!links) return links.status();
    if (hops > *limit || !links->isLeaf()) return corrupt("cadena de hojas", store_.path(), offset);
    before += links->count;
    offset = links->left;
  }
  return before + 1;
}

// Records each node from root to leaf and the child index taken at each level; a target above
// every entry of an interior node goes into its last child, so a new highest entry lands in the
// rightmost leaf.
Result<Tree::Path> Tree::descend(const KeyEntry& target) {
  Path path;
  auto n = rootNode();
  while (n) {
    Node* node = *n;
    if (path.nodes.size() > kMaxDepth)
      return corrupt("\xE1rbol demasiado profundo", store_.path(), node->offset);
    path.nodes.push_back(node);
    if (node->isLeaf()) return path;
    const auto it = std::partition_point(node->entries.begin(), node->entries.end(),
                                         [&](const KeyEntry& e) { return compare(e, target) < 0; });
    const size_t i = it == node->entries.end() ? node->entries.size() - 1
                                               : static_cast<size_t>(it - node->entries.begin());
    path.index.push_back(i);
    n = child(*node, i);
  }
  return n.status();
}

// Interior nodes are bounded by an entry count for the key length; leaves are bounded by whether
// encodeNode can pack them into a page.
bool Tree::fits(const Node& node) const {
  if (!node.isLeaf()) return node.entries.size() <= interiorCapacity(format_.keyLength);
  return encodeNode(node, format_).has_value();
}

Status Tree::insert(const KeyEntry& entry) {
  // Keys must have exactly the format's length and a nonzero record number; an entry already
  // present is accepted without change.
  if (entry.key.size() != format_.keyLength || entry.recno == 0) {
    return Status::error(StatusCode::kInvalidArgument, "Clave de longitud incorrecta",
                         store_.path());
  }
  auto path = descend(entry);
  if (!path) return path.status();
  Node* leaf = path->nodes.back();
  const auto it =
      std::lower_bound(leaf->entries.begin(), leaf->entries.end(), entry,
                       [&](const KeyEntry& a, const KeyEntry& b) { return compare(a, b) < 0; });
  if (it != leaf->entries.end() && *it == entry) return Status::ok();
  // Appending means the new entry follows every entry of the rightmost leaf; split uses it to
  // leave full nodes behind.
  const bool appending = it == leaf->entries.end() && leaf->right == kNoNode;
  leaf->entries.insert(it, entry);
  assert(std::is_sorted(leaf->entries.begin(), leaf->entries.end(),
                        [&](const KeyEntry& a, const KeyEntry& b) { return compare(a, b) < 0; }));
  // The leaf's width is recomputed from the new record number and its current width.
  leaf->width = format_.widthFor(entry.recno, leaf->width);
  store_.markDirty(leaf);
  return settle(*path, path->nodes.size() - 1, appending);
}

// Works up from depth. A node that no longer fits is split, which adds an entry to its parent, so
// the parent is checked next. A node that fits passes its last entry to the parent's entry i; only
// if that is the parent's last entry does the parent's highest entry change, so only then does the
// walk go on up.
Status Tree::settle(Path& path, size_t depth, bool appending) {
  for (;;) {
    Node* node = path.nodes[depth];
    if (!fits(*node)) {
      if (Status s = split(path, depth, appending); !s) return s;
      // A root split made a new root of two entries, so nothing above changes.
      if (depth == 0) return Status::ok();
      --depth;
      continue;
    }
    if (depth == 0) return Status::ok();
    Node* parent = path.nodes[depth - 1];
    const size_t i = path.index[depth - 1];
    if (parent->entries[i] == node->entries.back()) return Status::ok();
    parent->entries[i] = node->entries.back();
    store_.markDirty(parent);
    if (i + 1 != parent->entries.size()) return Status::ok();
    --depth;
  }
}

Status Tree::split(Path& path, size_t depth, bool appending) {
  Node* node = path.nodes[depth];
  const size_t n = node->entries.size();
  size_t k = 0;
  if (!node->isLeaf()) {
    // An interior node split while appending keeps all but one entry on the left; otherwise it
    // halves, so 7 entries give 4 left and 3 right.
    k = appending ? n - 1 : (n + 1) / 2;
  } else {
    // Stored lengths in sequence and as the first key of a leaf.
    std::vector<size_t> inSequence(n), alone(n);
    for (size_t i = 0; i < n; ++i) {
      alone[i] = node->width + leafStoredLength(format_, nullptr, node->entries[i].key);
      inSequence[i] = i == 0 ? alone[i]
                             : node->width + leafStoredLength(format_, &node->entries[i - 1].key,
                                                              node->entries[i].key);
    }
    size_t total = 0;
    for (size_t v : inSequence) total += v;
    size_t leftUsed = 0;
    size_t best = SIZE_MAX;
    // A cut costs the left part's stored lengths plus the right part's, whose first entry takes
    // its alone length. Example: inSequence 10, 4, 4, 4 and alone 10 each give total 22; cut 1
    // costs 10 and 18, cut 2 costs 14 and 14, cut 3 costs 18 and 10. Without appending cut 2 wins
    // with the smallest larger side; while appending the last cut that fits wins.
    for (size_t cut = 1; cut < n; ++cut) {
      leftUsed += inSequence[cut - 1];
      const size_t rightUsed = total - leftUsed - inSequence[cut] + alone[cut];
      if (leftUsed > kLeafSpace || rightUsed > kLeafSpace) continue;
      // Appends at the end leave full leaves behind them, as a fresh build would.
      if (appending) {
        k = cut;
      } else if (std::max(leftUsed, rightUsed) < best) {
        best = std::max(leftUsed, rightUsed);
        k = cut;
      }
    }
    // No cut lets both halves fit within kLeafSpace.
    if (k == 0) return corrupt("hoja imposible de dividir", store_.path(), node->offset);
  }
  auto right = store_.allocate(node->kind & ~kKindRootBit, format_);
  if (!right) return right.status();
  Node* r = *right;
  r->width = node->width;
  r->entries.assign(std::make_move_iterator(node->entries.begin() + static_cast<ptrdiff_t>(k)),
                    std::make_move_iterator(node->entries.end()));
  node->entries.resize(k);
  if (!node->isLeaf()) {
    r->children.assign(node->children.begin() + static_cast<ptrdiff_t>(k), node->children.end());
    node->children.resize(k);
  }
  // The new sibling sits between the node and its old right neighbour, whose left link now points
  // at it.
  r->left = node->offset;
  r->right = node->right;
  if (node->right != kNoNode) {
    auto neighbour = store_.node(node->right, format_);
    if (!neighbour) return neighbour.status();
    (*neighbour)->left = r->offset;
    store_.markDirty(*neighbour);
  }
  node->right = r->offset;
  store_.markDirty(node);
  // The old root loses its root bit, and a new interior root holds the last entry of each half and
  // links to both.
  if (depth == 0) {
    node->kind &= static_cast<uint16_t>(~kKindRootBit);
    auto root = store_.allocate(kKindInterior | kKindRootBit, format_);
    if (!root) return root.status();
    (*root)->entries = {node->entries.back(), r->entries.back()};
    (*root)->children = {node->offset, r->offset};
    store_.setRoot(headerOffset_, (*root)->offset);
    return Status::ok();
  }
  Node* parent = path.nodes[depth - 1];
  const size_t i = path.index[depth - 1];
  // Entry i takes the node's new last entry and the sibling's last entry is inserted after it,
  // keeping each interior entry equal to its child's last.
  parent->entries[i] = node->entries.back();
  parent->entries.insert(parent->entries.begin() + static_cast<ptrdiff_t>(i) + 1,
                         r->entries.back());
  parent->children.insert(parent->children.begin() + static_cast<ptrdiff_t>(i) + 1, r->offset);
  store_.markDirty(parent);
  return Status::ok();
}

Status Tree::remove(const KeyEntry& entry) {
  auto path = descend(entry);
  if (!path) return path.status();
  Node* leaf = path->nodes.back();
  const auto it = std::partition_point(leaf->entries.begin(), leaf->entries.end(),
                                       [&](const KeyEntry& e) { return compare(e, entry) < 0; });
  // Removing an entry that is absent is reported as corruption, not ignored.
  if (it == leaf->entries.end() || !(*it == entry)) {
    return corrupt("la entrada a borrar no est\xE1 en el \xEDndice", store_.path(), leaf->offset);
  }
  leaf->entries.erase(it);
  store_.markDirty(leaf);
  const size_t depth = path->nodes.size() - 1;
  // A leaf left empty below the root leaves the tree; any other leaf, an empty root leaf included,
  // only passes its new last entry upward.
  Status s =
      leaf->entries.empty() && depth > 0 ? unlinkEmpty(*path, depth) : settle(*path, depth, false);
  if (!s) return s;
  // Removal may leave the root with a single child, which collapseRoot lifts.
  return collapseRoot();
}

// Splices the empty node out of its sibling chain, returns its page to the free chain, removes its
// entry and child link from the parent, and repeats on the parent when that is left empty.
Status Tree::unlinkEmpty(Path& path, size_t depth) {
  Node* node = path.nodes[depth];
  for (uint32_t side : {node->left, node->right}) {
    if (side == kNoNode) continue;
    auto neighbour = store_.node(side, format_);
    if (!neighbour) return neighbour.status();
    if (side == node->left) {
      (*neighbour)->right = node->right;
    } else {
      (*neighbour)->left = node->left;
    }
    store_.markDirty(*neighbour);
  }
  store_.release(node->offset);
  Node* parent = path.nodes[depth - 1];
  const size_t i = path.index[depth - 1];
  parent->entries.erase(parent->entries.begin() + static_cast<ptrdiff_t>(i));
  parent->children.erase(parent->children.begin() + static_cast<ptrdiff_t>(i));
  store_.markDirty(parent);
  if (parent->entries.empty()) {
    if (depth - 1 > 0) return unlinkEmpty(path, depth - 1);
    // An emptied root becomes an empty leaf root with the format's start width, so later inserts
    // still work.
    parent->kind = kKindLeaf | kKindRootBit;
    parent->width = format_.startWidth();
    return Status::ok();
  }
  // When the removed child was the parent's last, the parent's highest entry changed and settle
  // carries it upward.
  if (i == parent->entries.size()) return settle(path, depth - 1, false);
  return Status::ok();
}

// While the root is interior with one entry, its only child becomes root: it gets the root bit,
// loses its sibling links, is recorded in the header and the old root page is released. The loop
// repeats for a tree that thinned over several levels.
Status Tree::collapseRoot() {
  for (;;) {
    auto root = rootNode();
    if (!root) return root.status();
    Node* r = *root;
    if (r->isLeaf() || r->entries.size() != 1) return Status::ok();
    auto only = child(*r, 0);
    if (!only) return only.status();
    (*only)->kind |= kKindRootBit;
    (*only)->left = kNoNode;
    (*only)->right = kNoNode;
    store_.markDirty(*only);
    const uint32_t old = r->offset;
    store_.setRoot(headerOffset_, (*only)->offset);
    store_.release(old);
  }
}

}  // namespace tables::cdx
