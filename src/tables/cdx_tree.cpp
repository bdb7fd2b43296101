#include "tables/cdx_tree.h"

#include <algorithm>
#include <cstdint>

namespace tables::cdx {

namespace {

// Deeper than any tree of a 2^31-byte file; a longer descent means a cycle in a damaged file.
constexpr size_t kMaxDepth = 32;

}  // namespace

int Tree::compare(const KeyEntry& a, const KeyEntry& b) const {
  if (int c = compareKeys(a.key, b.key, type_); c != 0) return c;
  return a.recno < b.recno ? -1 : a.recno > b.recno ? 1 : 0;
}

Result<Node*> Tree::rootNode() {
  auto root = store_.root(headerOffset_);
  if (!root) return root.status();
  return store_.node(*root, format_);
}

Result<Node*> Tree::child(const Node& parent, size_t i) {
  auto n = store_.node(parent.children[i], format_);
  if (n && (*n)->isRoot())
    return corrupt("nodo ra\xEDz bajo otro nodo", store_.path(), (*n)->offset);
  return n;
}

Result<uint64_t> Tree::pageLimit() {
  auto size = store_.file().size();
  if (!size) return size.status();
  return *size / kPageSize + 1;
}

template <typename Pred>
Tree::Found Tree::firstWhere(Pred pred) {
  auto n = rootNode();
  for (size_t depth = 0; n; ++depth) {
    const Node& node = **n;
    if (depth > kMaxDepth)
      return corrupt("\xE1rbol demasiado profundo", store_.path(), node.offset);
    const auto it = std::find_if(node.entries.begin(), node.entries.end(), pred);
    if (it == node.entries.end()) {
      if (depth == 0 || node.entries.empty()) return std::optional<KeyEntry>();
      return corrupt("entrada interior distinta de su hijo", store_.path(), node.offset);
    }
    if (node.isLeaf()) return std::optional<KeyEntry>(*it);
    n = child(node, static_cast<size_t>(it - node.entries.begin()));
  }
  return n.status();
}

template <typename Pred>
Tree::Found Tree::lastWhere(Pred pred) {
  auto n = rootNode();
  for (size_t depth = 0; n; ++depth) {
    const Node& node = **n;
    if (depth > kMaxDepth)
      return corrupt("\xE1rbol demasiado profundo", store_.path(), node.offset);
    const auto it = std::find_if_not(node.entries.begin(), node.entries.end(), pred);
    if (!node.isLeaf()) {
      const size_t i = it == node.entries.end() ? node.entries.size() - 1
                                                : static_cast<size_t>(it - node.entries.begin());
      n = child(node, i);
      continue;
    }
    if (it != node.entries.begin()) return std::optional<KeyEntry>(*(it - 1));
    // Every entry of this leaf is too high: the answer ends the leaf to the left.
    if (node.left == kNoNode) return std::optional<KeyEntry>();
    auto left = store_.node(node.left, format_);
    if (!left) return left.status();
    if (!(*left)->isLeaf() || (*left)->entries.empty() || !pred((*left)->entries.back())) {
      return corrupt("vecino izquierdo fuera de orden", store_.path(), node.offset);
    }
    return std::optional<KeyEntry>((*left)->entries.back());
  }
  return n.status();
}

Tree::Found Tree::first() {
  return firstWhere([](const KeyEntry&) { return true; });
}

Tree::Found Tree::last() {
  return lastWhere([](const KeyEntry&) { return true; });
}

Tree::Found Tree::next(const KeyEntry& after) {
  return firstWhere([&](const KeyEntry& e) { return compare(e, after) > 0; });
}

Tree::Found Tree::previous(const KeyEntry& before) {
  return lastWhere([&](const KeyEntry& e) { return compare(e, before) < 0; });
}

Tree::Found Tree::seek(std::string_view search) {
  return firstWhere([&](const KeyEntry& e) { return compareKeyPrefix(e.key, search, type_) >= 0; });
}

Result<Node*> Tree::leftmostLeaf() {
  auto n = rootNode();
  for (size_t depth = 0; n && !(*n)->isLeaf(); ++depth) {
    if (depth > kMaxDepth)
      return corrupt("\xE1rbol demasiado profundo", store_.path(), (*n)->offset);
    n = child(**n, 0);
  }
  return n;
}

Result<std::vector<KeyEntry>> Tree::all() {
  auto limit = pageLimit();
  if (!limit) return limit.status();
  auto n = leftmostLeaf();
  std::vector<KeyEntry> entries;
  for (uint64_t hops = 0; n; ++hops) {
    if (hops > *limit || !(*n)->isLeaf()) {
      return corrupt("cadena de hojas", store_.path(), (*n)->offset);
    }
    entries.insert(entries.end(), (*n)->entries.begin(), (*n)->entries.end());
    if ((*n)->right == kNoNode) return entries;
    n = store_.node((*n)->right, format_);
  }
  return n.status();
}

Result<uint32_t> Tree::keyCount() {
  auto limit = pageLimit();
  if (!limit) return limit.status();
  auto n = leftmostLeaf();
  uint32_t count = 0;
  for (uint64_t hops = 0; n; ++hops) {
    if (hops > *limit || !(*n)->isLeaf()) {
      return corrupt("cadena de hojas", store_.path(), (*n)->offset);
    }
    count += static_cast<uint32_t>((*n)->entries.size());
    if ((*n)->right == kNoNode) return count;
    n = store_.node((*n)->right, format_);
  }
  return n.status();
}

Result<uint32_t> Tree::position(const KeyEntry& entry) {
  auto path = descend(entry);
  if (!path) return path.status();
  const Node* leaf = path->nodes.back();
  const auto it = std::find(leaf->entries.begin(), leaf->entries.end(), entry);
  if (it == leaf->entries.end()) return uint32_t{0};
  auto limit = pageLimit();
  if (!limit) return limit.status();
  uint32_t before = static_cast<uint32_t>(it - leaf->entries.begin());
  for (uint64_t hops = 0; leaf->left != kNoNode; ++hops) {
    auto left = store_.node(leaf->left, format_);
    if (!left) return left.status();
    leaf = *left;
    if (hops > *limit || !leaf->isLeaf())
      return corrupt("cadena de hojas", store_.path(), leaf->offset);
    before += static_cast<uint32_t>(leaf->entries.size());
  }
  return before + 1;
}

Result<Tree::Path> Tree::descend(const KeyEntry& target) {
  Path path;
  auto n = rootNode();
  while (n) {
    Node* node = *n;
    if (path.nodes.size() > kMaxDepth)
      return corrupt("\xE1rbol demasiado profundo", store_.path(), node->offset);
    path.nodes.push_back(node);
    if (node->isLeaf()) return path;
    const auto it = std::find_if(node->entries.begin(), node->entries.end(),
                                 [&](const KeyEntry& e) { return compare(e, target) >= 0; });
    const size_t i = it == node->entries.end() ? node->entries.size() - 1
                                               : static_cast<size_t>(it - node->entries.begin());
    path.index.push_back(i);
    n = child(*node, i);
  }
  return n.status();
}

bool Tree::fits(const Node& node) const {
  if (!node.isLeaf()) return node.entries.size() <= interiorCapacity(format_.keyLength);
  return encodeNode(node, format_).has_value();
}

Status Tree::insert(const KeyEntry& entry) {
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
  const bool appending = it == leaf->entries.end() && leaf->right == kNoNode;
  leaf->entries.insert(it, entry);
  leaf->width = format_.widthFor(entry.recno, leaf->width);
  store_.markDirty(leaf);
  return settle(*path, path->nodes.size() - 1, appending);
}

Status Tree::settle(Path& path, size_t depth, bool appending) {
  for (;;) {
    Node* node = path.nodes[depth];
    if (!fits(*node)) {
      if (Status s = split(path, depth, appending); !s) return s;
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
  const auto it = std::find(leaf->entries.begin(), leaf->entries.end(), entry);
  if (it == leaf->entries.end()) {
    return corrupt("la entrada a borrar no est\xE1 en el \xEDndice", store_.path(), leaf->offset);
  }
  leaf->entries.erase(it);
  store_.markDirty(leaf);
  const size_t depth = path->nodes.size() - 1;
  Status s =
      leaf->entries.empty() && depth > 0 ? unlinkEmpty(*path, depth) : settle(*path, depth, false);
  if (!s) return s;
  return collapseRoot();
}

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
    parent->kind = kKindLeaf | kKindRootBit;
    parent->width = format_.startWidth();
    return Status::ok();
  }
  if (i == parent->entries.size()) return settle(path, depth - 1, false);
  return Status::ok();
}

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
