// One copy walks the journal's orders top to bottom and bottom to top while other copies (forked
// processes) keep changing the keys of their own records right next to the walker's cursor: every
// full walk must meet, once and in key order, every live record that no copy changed during it.
//
// The run lasts TALLOMIR_SHARED_WALK_SECONDS seconds (a few by default, enough to catch a walk
// that loses its place); the soak target shared_walk_soak runs it for ten minutes.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "support/child_process.h"
#include "tables/internal/cdx.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::ChildChannel;
using testing_support::ChildProcess;

constexpr int kRecords = 1500;
constexpr int kWriters = 7;
constexpr uint32_t kMaxRecords = 1 << 17;
constexpr size_t kFieldWidth = 100;

// What the copies tell each other through memory mapped before the fork: the walker's current
// keys, which the writers aim at, and for every record when a change of it began and ended.
struct SharedState {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sequence{0};
  std::atomic<char> que[kFieldWidth + 1]{};
  std::atomic<char> como[kFieldWidth + 1]{};
  std::atomic<uint64_t> lastTouch[kMaxRecords]{};
  std::atomic<uint32_t> busy[kMaxRecords]{};
  std::atomic<bool> deleted[kMaxRecords]{};
  std::atomic<uint64_t> changes{0};
};

void publish(std::atomic<char>* into, const std::string& text) {
  const size_t n = std::min(text.size(), kFieldWidth);
  for (size_t i = 0; i < n; ++i) into[i].store(text[i], std::memory_order_relaxed);
  into[n].store('\0', std::memory_order_relaxed);
}

std::string published(const std::atomic<char>* from) {
  std::string text;
  for (size_t i = 0; i < kFieldWidth; ++i) {
    const char c = from[i].load(std::memory_order_relaxed);
    if (c == '\0') break;
    text += c;
  }
  return text;
}

// A value right next to `key` in key order, or far from it.
std::string nextTo(const std::string& key, std::mt19937& random) {
  const std::string n = std::to_string(random() % 100);
  switch (key.empty() ? 4 : random() % 10) {
    case 0:
    case 1:
      return key;
    case 2:
    case 3:
      return key.size() + 3 < kFieldWidth ? key + " " + n : key.substr(0, key.size() - 1);
    case 4:
    case 5:
      return key.size() + 1 < kFieldWidth ? key + "A" : key.substr(0, key.size() - 1);
    case 6:
    case 7:
    case 8:
      return key.size() > 1 ? key.substr(0, key.size() - 1) : key + "A";
    default:
      return "ZZ " + n;
  }
}

double runSeconds() {
  const char* text = std::getenv("TALLOMIR_SHARED_WALK_SECONDS");
  return text && std::atof(text) > 0 ? std::atof(text) : 12.0;
}

// One writer copy: changes its own records (every kWriters-th one, and those it appends), each
// under its record lock, mostly to keys next to the walker's.
int writeNextToWalker(SharedState& state, int copy) {
  std::mt19937 random(1000 + copy);
  openJournal(true);
  std::vector<uint32_t> own;
  for (uint32_t recno = 1 + copy; recno <= kRecords; recno += kWriters) own.push_back(recno);
  const auto begin = [&](uint32_t recno) {
    state.busy[recno].fetch_add(1);
    state.lastTouch[recno].store(state.sequence.fetch_add(1) + 1);
  };
  const auto end = [&](uint32_t recno) {
    state.lastTouch[recno].store(state.sequence.fetch_add(1) + 1);
    state.busy[recno].fetch_sub(1);
  };
  while (!state.stop.load()) {
    const std::string que = rt::trimRight(published(state.que));
    const std::string como = rt::trimRight(published(state.como));
    uint32_t recno;
    if (random() % 100 < 5 && tables::recCount() + kWriters < kMaxRecords) {
      if (!tables::append()) return 1;
      recno = tables::recNo();
      if (recno >= kMaxRecords) return 2;
      begin(recno);
      own.push_back(recno);
      tables::fieldPut("NUMERO", double(recno));
    } else {
      recno = own[random() % own.size()];
      begin(recno);
      tables::goTo(recno);
      if (!tables::lockRecord()) return 3;
    }
    tables::fieldPut("QUE", nextTo(que, random));
    tables::fieldPut("COMO", nextTo(como, random));
    if (random() % 40 == 0) {
      state.deleted[recno].store(true);
      tables::deleteMark();
    }
    tables::unlock();
    end(recno);
    state.changes.fetch_add(1);
  }
  tables::closeAll();
  return 0;
}

struct Visit {
  uint32_t recno;
  std::string key;  // the order's key as the record holds it
};

struct WalkFigures {
  uint64_t walks = 0;
  uint64_t positions = 0;
  uint64_t faults = 0;
};

const char* orderField(int order) { return order == 1 ? "NUMERO" : order == 3 ? "QUE" : "COMO"; }

std::string keyOfCurrent(int order) {
  const rt::Value value = tables::fieldGet(orderField(order));
  return order == 1 ? tables::numericKey(value.number()) : value.text();
}

// Checks one full walk: every record untouched since `startSequence` and live is met exactly
// once, and those met come in key order (in the walk's direction).
void checkWalk(const SharedState& state, const std::vector<Visit>& visits, int order, bool forward,
               uint32_t countAtStart, uint64_t startSequence, WalkFigures& figures) {
  const auto untouched = [&](uint32_t recno) {
    return recno <= countAtStart && state.lastTouch[recno].load() < startSequence &&
           state.busy[recno].load() == 0;
  };
  const tables::KeyType type = order == 1 ? tables::KeyType::kNumeric : tables::KeyType::kCharacter;
  std::vector<uint32_t> seen(countAtStart + 1, 0);
  const Visit* previous = nullptr;
  bool outOfOrder = false;
  for (const Visit& visit : visits) {
    if (!untouched(visit.recno)) continue;
    ++seen[visit.recno];
    if (previous) {
      int c = tables::compareKeys(previous->key, visit.key, type);
      if (c == 0) c = previous->recno < visit.recno ? -1 : 1;
      if (forward ? c > 0 : c < 0) outOfOrder = true;
    }
    previous = &visit;
  }
  std::vector<uint32_t> missed, doubled;
  for (uint32_t recno = 1; recno <= countAtStart; ++recno) {
    if (!untouched(recno) || state.deleted[recno].load()) continue;
    if (seen[recno] == 0) missed.push_back(recno);
    if (seen[recno] > 1) doubled.push_back(recno);
  }
  ++figures.walks;
  figures.positions += visits.size();
  if (missed.empty() && doubled.empty() && !outOfOrder) return;
  ++figures.faults;
  ADD_FAILURE() << "order " << order << (forward ? " top to bottom" : " bottom to top") << ": "
                << visits.size() << " positions, " << missed.size()
                << " untouched live records never met (first " << (missed.empty() ? 0 : missed[0])
                << "), " << doubled.size() << " met twice"
                << (outOfOrder ? ", out of key order" : "") << "; walk ended at record "
                << (visits.empty() ? 0 : visits.back().recno);
}

TEST_F(WorkAreaTest, SharedWalkMeetsEveryUntouchedRecordWhileOthersChangeKeysNextToIt) {
  std::vector<Entry> entries;
  std::mt19937 seed(7);
  // Long keys that share little: few fit in a leaf, so the changes next to the walker split and
  // empty leaves all the time.
  const auto longText = [&](const char* head) {
    std::string text = head;
    const size_t length = 40 + seed() % 56;
    while (text.size() < length) text += char('A' + seed() % 26);
    return text;
  };
  for (int i = 1; i <= kRecords; ++i)
    entries.push_back({double(i), rt::dateFromYmd(2025, 3, i % 28 + 1), 30, longText("CAJA "),
                       longText("GASTO ")});
  fillJournal(entries);
  rt::settings().deletedHidden = true;

  void* memory =
      mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  SharedState& state = *new (memory) SharedState;
  // The writers' first aim, until the walker tells its own.
  publish(state.que, entries[0].que);
  publish(state.como, entries[0].como);

  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int copy = 0; copy < kWriters; ++copy) {
    writers.push_back(std::make_unique<ChildProcess>(
        [&state, copy](ChildChannel&) { return writeNextToWalker(state, copy); }));
  }

  openJournal(true);
  WalkFigures figures;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(runSeconds());
  try {
    while (std::chrono::steady_clock::now() < deadline && figures.faults < 5) {
      for (int order : {3, 1, 4}) {
        tables::setOrder(order);
        for (bool forward : {true, false}) {
          const uint64_t startSequence = state.sequence.load() + 1;
          const uint32_t countAtStart = std::min(tables::recCount(), kMaxRecords - 1);
          std::vector<Visit> visits;
          // Writers that keep moving records ahead of the walker can make a walk as long as
          // they like: one cut short by the end of the run is not checked.
          bool cutShort = false;
          const auto more = [&] {
            cutShort = std::chrono::steady_clock::now() > deadline;
            return !cutShort;
          };
          const auto visit = [&] {
            visits.push_back({tables::recNo(), keyOfCurrent(order)});
            publish(state.que, tables::fieldGet("QUE").text());
            publish(state.como, tables::fieldGet("COMO").text());
          };
          if (forward) {
            for (tables::goTop(); !tables::eof() && more(); tables::skip(1)) visit();
          } else {
            tables::goBottom();
            while (!tables::eof() && more()) {
              visit();
              tables::skip(-1);
              if (tables::bof()) break;
            }
          }
          if (cutShort) break;
          checkWalk(state, visits, order, forward, countAtStart, startSequence, figures);
        }
      }
    }
  } catch (const RaisedError& e) {
    ADD_FAILURE() << "the walker failed: " << e.what();
  }
  state.stop.store(true);
  for (auto& writer : writers) EXPECT_EQ(writer->join(), 0);
  tables::closeAll();
  std::printf("shared walk: %llu walks, %llu positions, %llu changes, %llu faults\n",
              static_cast<unsigned long long>(figures.walks),
              static_cast<unsigned long long>(figures.positions),
              static_cast<unsigned long long>(state.changes.load()),
              static_cast<unsigned long long>(figures.faults));
  EXPECT_GT(figures.walks, 0u);
  state.~SharedState();
  munmap(memory, sizeof(SharedState));
}

}  // namespace
}  // namespace workarea_test
