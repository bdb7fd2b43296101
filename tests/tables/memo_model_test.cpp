// Long sequences of stores checked against a model of what every field must read back, and the
// whole file checked against the layout after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tables/internal/memo.h"
#include "tables/memo_check.h"

namespace tables {
namespace {

using memo_check::Accounting;
using testing_support::ChildChannel;
using testing_support::ChildProcess;
using testing_support::readWholeFile;
using testing_support::ScopedTempDir;
using testing_support::writeWholeFile;

std::string newFile() {
  auto header = newMemoHeader();
  return std::string(header.begin(), header.end());
}

// Lengths around the block boundaries, the empty text and long texts, in random bytes.
std::string randomText(std::mt19937& rng) {
  static const size_t kEdges[] = {1, 55, 56, 57, 119, 120, 121, 1010, 1016, 1017};
  size_t length = 0;
  switch (rng() % 4) {
    case 0:
      length = 0;
      break;
    case 1:
      length = 1 + rng() % 120;
      break;
    case 2:
      length = kEdges[rng() % std::size(kEdges)];
      break;
    default:
      length = 1 + rng() % 3000;
  }
  std::string t(length, '\0');
  for (char& c : t) c = static_cast<char>(rng());
  return t;
}

// field -> (block, text) of the fields that hold a text.
using Model = std::map<int, std::pair<uint32_t, std::string>>;

std::map<uint32_t, std::string> liveRuns(const Model& model) {
  std::map<uint32_t, std::string> live;
  for (const auto& [field, value] : model) live[value.first] = value.second;
  return live;
}

TEST(MemoModel, RandomStoresKeepEveryTextAndTheLayout) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScopedTempDir dir;
    const std::string path = dir.file("AYUDA.fpt");
    writeWholeFile(path, newFile());
    auto opened = MemoFile::open(path, OpenMode::kExclusive);
    ASSERT_TRUE(opened);
    MemoFile& memo = **opened;
    std::mt19937 rng(seed);
    Model model;
    for (int step = 0; step < 3000; ++step) {
      int field = static_cast<int>(rng() % 40);
      std::string t = randomText(rng);
      uint32_t old = model.count(field) ? model[field].first : 0;
      auto block = memo.store(old, t);
      ASSERT_TRUE(block) << block.status().toString();
      if (t.empty()) {
        ASSERT_EQ(*block, 0u);
        model.erase(field);
      } else {
        model[field] = {*block, t};
        ASSERT_EQ(*memo.read(*block), t);
      }
      if (step % 10 == 0) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Forty fields never fill the list, so no block may be lost.
        ASSERT_EQ(memo_check::verify(readWholeFile(path), liveRuns(model), Accounting::kEveryBlock),
                  "");
      }
    }
    for (const auto& [field, value] : model) EXPECT_EQ(*memo.read(value.first), value.second);
  }
}

// With more released runs than the list holds, the list keeps the largest ones.
TEST(MemoModel, FullListKeepsTheLargestRuns) {
  ScopedTempDir dir;
  const std::string path = dir.file("AYUDA.fpt");
  writeWholeFile(path, newFile());
  auto opened = MemoFile::open(path, OpenMode::kExclusive);
  ASSERT_TRUE(opened);
  MemoFile& memo = **opened;
  std::mt19937 rng(7);
  Model model;
  for (int field = 0; field < 300; ++field) {
    std::string t(64 * (1 + rng() % 5) - 9, static_cast<char>('a' + field % 26));
    model[field] = {*memo.store(0, t), t};
  }
  std::vector<uint32_t> released;
  for (int field = 0; field < 300; field += 2) {  // never two neighbours, never the last run
    released.push_back(static_cast<uint32_t>((8 + model[field].second.size() + 63) / 64 * 64));
    ASSERT_EQ(*memo.store(model[field].first, ""), 0u);
    model.erase(field);
  }
  std::string file = readWholeFile(path);
  ASSERT_EQ(memo_check::verify(file, liveRuns(model), Accounting::kNoOverlap), "");
  std::vector<uint32_t> listed;
  for (auto [offset, size] : memo_check::listing(file).entries) listed.push_back(size);
  ASSERT_EQ(listed.size(), 126u);
  std::sort(listed.begin(), listed.end());
  std::sort(released.begin(), released.end());
  EXPECT_EQ(listed, std::vector<uint32_t>(released.end() - 126, released.end()));

  // The list stays usable: a text of one block comes from a listed run.
  uint32_t block = *memo.store(0, "x");
  EXPECT_LT(block, memo_check::listing(file).nextFree);
  model[1000] = {block, "x"};
  EXPECT_EQ(memo_check::verify(readWholeFile(path), liveRuns(model), Accounting::kNoOverlap), "");
}

// Writes a child's model as (block, length, bytes) records.
void saveModel(const std::string& path, const Model& model) {
  std::string out;
  for (const auto& [field, value] : model) {
    uint32_t head[2] = {value.first, static_cast<uint32_t>(value.second.size())};
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out += value.second;
  }
  writeWholeFile(path, out);
}

std::map<uint32_t, std::string> loadRuns(const std::string& path) {
  std::map<uint32_t, std::string> runs;
  std::string in = readWholeFile(path);
  for (size_t at = 0; at + 8 <= in.size();) {
    uint32_t head[2];
    std::memcpy(head, in.data() + at, sizeof head);
    runs[head[0]] = in.substr(at + 8, head[1]);
    at += 8 + head[1];
  }
  return runs;
}

// Two running copies store texts at once through shared opens; the memo lock keeps them from
// taking the same blocks.
TEST(MemoModel, TwoProcessesStoringAtOnceNeverShareBlocks) {
  ScopedTempDir dir;
  const std::string path = dir.file("AYUDA.fpt");
  writeWholeFile(path, newFile());
  auto body = [&](int copy) {
    return [&, copy](ChildChannel& channel) {
      auto opened = MemoFile::open(path, OpenMode::kShared);
      if (!opened) return 1;
      MemoFile& memo = **opened;
      channel.signal();
      if (!channel.waitFor()) return 2;
      std::mt19937 rng(100 + copy);
      Model model;
      for (int step = 0; step < 400; ++step) {
        int field = static_cast<int>(rng() % 15);
        std::string t = randomText(rng);
        uint32_t old = model.count(field) ? model[field].first : 0;
        auto block = memo.store(old, t);
        if (!block) return 3;
        if (t.empty()) {
          model.erase(field);
        } else {
          model[field] = {*block, t};
        }
      }
      for (const auto& [field, value] : model) {
        auto read = memo.read(value.first);
        if (!read || *read != value.second) return 4;
      }
      saveModel(dir.file("copy" + std::to_string(copy)), model);
      return 0;
    };
  };
  ChildProcess first(body(1));
  ChildProcess second(body(2));
  ASSERT_TRUE(first.channel().waitFor());
  ASSERT_TRUE(second.channel().waitFor());
  first.channel().signal();
  second.channel().signal();
  ASSERT_EQ(first.join(), 0);
  ASSERT_EQ(second.join(), 0);

  std::map<uint32_t, std::string> live = loadRuns(dir.file("copy1"));
  for (const auto& [block, text] : loadRuns(dir.file("copy2"))) {
    ASSERT_TRUE(live.emplace(block, text).second) << "both copies hold block " << block;
  }
  EXPECT_EQ(memo_check::verify(readWholeFile(path), live, Accounting::kEveryBlock), "");
  EXPECT_GT(memo_check::listing(readWholeFile(path)).counter, 400u);
}

}  // namespace
}  // namespace tables
