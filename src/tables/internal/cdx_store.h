// The pages of one open index file as the tree code sees them: decoded nodes kept in memory,
// the index lock of a shared open, the free-page chain, and the order in which a change reaches
// the file.
//
// Every access happens inside a scope: beginRead()/endRead() around a read, beginWrite() and
// then commitWrite() or abortWrite() around a change. On a shared open beginRead() takes the
// index lock shared and beginWrite() exclusive; both then compare the file's first-free-page
// pointer and change counter with the values seen last and drop every cached node and root when
// either moved. A change touches only memory until commitWrite(), which writes the nodes added
// past the old end of the file first; on a shared open it then writes the counter + 1 together
// with a first-free-page pointer that marks the commit unfinished, then the changed nodes that
// the old tree or the free chain uses, the freed pages and roots, and last the real pointer,
// and then unlocks. The file a complete commit leaves is the same as if the pointer and counter
// were written last. So a commit cut short while the added nodes are written leaves the old tree
// whole (with unused pages at the end); one cut short later leaves the mark, which every other
// copy finds at its next lock and reports as damage, never reading or writing the mixed tree.
// When a write fails, what the commit changed is put back and the file cut to its old length,
// so that every copy goes on with the old tree. An exclusive open takes no lock, checks nothing
// but that mark and leaves the counter as it is.
//
// A batch of reads: beginReadBatch() opens one read scope (on a shared open: the index lock taken
// shared and the counter checked, once) that every read until endReadBatch() shares, their own
// beginRead()/endRead() then doing nothing; no change can begin inside it. Who opens a batch keeps
// it for at most a few milliseconds and never across anything that waits for another lock, shows
// a window or processes events (see the rule in cdx.h).
//
// Node pointers stay valid until the scope ends. Between scopes the store keeps every page it
// read or wrote as its 512 bytes and only the most recently decoded ones kept decoded (the nodes it
// changed among them), so a large file costs about its size in memory, however long a session
// changes it; epoch() tells a caller that kept positions between scopes whether
// what it saw may have changed.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tables/file.h"
#include "tables/internal/cdx_format.h"
#include "tables/internal/engine_only.h"
#include "tables/internal/file_writes.h"

namespace tables::cdx {

class PageStore {
 public:
  PageStore(std::unique_ptr<File> file, bool shared);
  ~PageStore();

  const std::string& path() const { return path_; }
  // The page length and pointer kind of the file, from its directory header; a file of another
  // geometry than the one this system writes is read, and a change to it is refused.
  void setGeometry(const PageGeometry& geometry) { geometry_ = geometry; }
  File& file() { return *file_; }
  bool shared() const { return shared_; }

  Status beginRead();
  void endRead();
  Status beginWrite();
  Status commitWrite();
  void abortWrite();
  Status beginReadBatch();
  void endReadBatch();

  // The node at `offset`, decoded with `format`, read through the cache.
  Result<Node*> node(uint32_t offset, const LeafFormat& format);
  // The same node, but a page that is not decoded in the cache is decoded into `scratch`
  // instead (its bytes are kept as usual), keeping the entries `keys` names: for a walk over
  // more pages than the cache keeps decoded. The result is valid until `scratch` is used again
  // or the scope ends.
  Result<Node*> passingNode(uint32_t offset, const LeafFormat& format, Node& scratch,
                            LeafKeys keys = LeafKeys::kEvery);
  void markDirty(const Node* node);
  // A new node of `kind`, taken from the free chain or from the end of the file.
  Result<Node*> allocate(uint16_t kind, const LeafFormat& format);
  // Gives the node's page back to the free chain.
  void release(uint32_t offset);

  // The root offset in the header at `headerOffset`, checked against the file.
  Result<uint32_t> root(uint32_t headerOffset);
  void setRoot(uint32_t headerOffset, uint32_t root);

  // The node header fields of the node at `offset` without decoding its keys.
  struct Links {
    uint16_t kind = 0;
    uint16_t count = 0;
    uint32_t left = kNoNode;
    uint32_t right = kNoNode;
    bool isLeaf() const { return (kind & kKindLeaf) != 0; }
  };
  Result<Links> links(uint32_t offset, const LeafFormat& format);

  // Moves whenever cached nodes may differ from what a caller saw before: the cache was dropped
  // (another copy changed the file) or a change began here.
  uint64_t epoch() const { return epoch_; }

  // Number of node pages read from the file since the store was made.
  uint64_t pageReads() const { return pageReads_; }

 private:
  struct Cached {
    Node node;
    LeafFormat format;
    std::unique_ptr<Page> raw;  // the page as read or last written; none while changed here
    bool decoded = true;
    size_t decodedSize = 0;  // what the decoded node counts in decodedBytes_; 0: not counted
    uint64_t noted = 0;      // its entry in decodedOrder_ while counted
  };
  // The cache's entry for the page at `offset`, nullptr when it was not read yet; a page cached
  // for a tree of another key length is the file's damage.
  Result<Cached*> cached(uint32_t offset, const LeafFormat& format);
  Result<Page> readPage(uint32_t offset);
  // The same for a walk along neighbouring pages: a miss right after the pages of the previous
  // miss reads twice as many pages at once, up to kMaxReadAhead; the pages wait in ahead_ until
  // the scope ends (no other copy can change the file meanwhile).
  Result<Page> readPageAhead(uint32_t offset);
  // Counts the decoded node in the memory that trimDecoded() keeps under its cap.
  void noteDecoded(Cached& cached);
  void trimDecoded();
  Status refresh();
  // Ends the change scope: forgets what it noted and releases the lock.
  void finishWrite();
  void dropCache();
  // Whether a read, batch or change scope is open: node pointers are valid only inside one.
  bool inScope() const { return reading_ || batchHeld_ || writing_; }
  Status checkOffset(uint32_t offset, uint64_t size, const char* what, uint64_t at);
  Result<uint32_t> nextFree(uint32_t offset);
  // Whether the page holds a node or a header that this store knows to be in use.
  bool inUse(uint32_t offset) const;
  using Write = FileWrite;
  // The first-free-page pointer and the change counter, 8 bytes at offset 4.
  static Write freeAndCounter(uint32_t freePage, uint32_t counter);
  // Writes in order; when one fails, puts back what the earlier ones changed and cuts the file
  // to its length at beginWrite(), so the file is as it was.
  Status apply(const std::vector<Write>& writes);

  std::unique_ptr<File> file_;
  std::string path_;
  bool shared_;
  PageGeometry geometry_;
  std::unordered_map<uint32_t, std::unique_ptr<Cached>> nodes_;
  std::unordered_map<uint32_t, uint32_t> roots_;
  std::optional<uint32_t> seenFree_;
  std::optional<uint32_t> seenCounter_;
  uint64_t pageReads_ = 0;
  uint64_t epoch_ = 0;
  // The decoded nodes counted in decodedBytes_, oldest decoding first: the node's offset and
  // the number its Cached::noted holds (an entry whose node went since is skipped).
  std::deque<std::pair<uint32_t, uint64_t>> decodedOrder_;
  uint64_t lastNoted_ = 0;
  size_t decodedBytes_ = 0;
  std::vector<uint8_t> ahead_;  // pages read ahead in this scope, from aheadStart_ on
  uint64_t aheadStart_ = 0;
  uint64_t lastMissEnd_ = 0;
  size_t aheadPages_ = 1;
  Node linksScratch_;  // a page links() decodes without keeping it decoded
  bool batchHeld_ = false;
  bool reading_ = false;  // between a successful beginRead() and its endRead()

  // State of the change in progress.
  bool writing_ = false;
  uint64_t oldSize_ = 0;  // the file's length when the change began
  uint64_t fileEnd_ = 0;
  uint32_t freeHead_ = 0;
  std::set<uint32_t> dirty_;
  std::map<uint32_t, uint32_t> freed_;  // page -> next free page, written at commit
  std::map<uint32_t, uint32_t> rootWrites_;
};

}  // namespace tables::cdx
