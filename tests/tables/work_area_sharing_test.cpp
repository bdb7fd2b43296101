// Two and more running copies (forked processes) sharing one journal: share modes, record locks,
// appends and what each copy sees of the others' changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tables/cdx.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::ChildChannel;
using testing_support::ChildProcess;

std::vector<Entry> numbered(int count) {
  std::vector<Entry> entries;
  for (int i = 1; i <= count; ++i)
    entries.push_back({double(i), rt::dateFromYmd(2025, 2, i % 28 + 1), 30, "COMO", "QUE"});
  return entries;
}

// The child's checks: a failed one ends the child with a code the parent reports.
#define CHILD_CHECK(cond, code) \
  do {                          \
    if (!(cond)) return code;   \
  } while (0)

class WorkAreaSharing : public WorkAreaTest {};

TEST_F(WorkAreaSharing, SharedAndExclusiveOpensRefuseEachOther) {
  fillJournal(numbered(2));
  for (bool childShared : {false, true}) {
    SCOPED_TRACE(childShared ? "held shared elsewhere" : "held exclusively elsewhere");
    ChildProcess child([&](ChildChannel& ch) {
      openJournal(childShared);
      ch.signal();
      ch.waitFor();
      tables::closeAll();
      return 0;
    });
    ASSERT_TRUE(child.channel().waitFor());
    quiet_.clear();
    tables::use(kDiario, !childShared);
    EXPECT_TRUE(tables::networkError());
    ASSERT_EQ(quiet_.size(), 1u);
    EXPECT_EQ(quiet_[0].kind, rt::ErrorKind::kOpenFailure);
    EXPECT_EQ(quiet_[0].osCode, rt::kSharingViolation);
    EXPECT_EQ(tables::db().current(), 1);
    // The next operation on the unopened table ends the program.
    EXPECT_TRUE(raisedBy([] { tables::openIndex("Bases\\00000001"); }));
    EXPECT_TRUE(raisedBy([] { tables::recCount(); }));
    child.channel().signal();
    EXPECT_EQ(child.join(), 0);
  }
}

TEST_F(WorkAreaSharing, RebuildFailsWhileAnotherCopyHasTheJournalOpen) {
  fillJournal(numbered(2));
  ChildProcess child([&](ChildChannel& ch) {
    openJournal(true);
    ch.signal();
    ch.waitFor();
    // The other copy goes on working.
    tables::goTo(1);
    CHILD_CHECK(tables::lockRecord(), 1);
    tables::fieldPut("QUE", "SIGUE");
    tables::unlock();
    tables::closeAll();
    return 0;
  });
  ASSERT_TRUE(child.channel().waitFor());
  auto error = raisedBy([] { buildJournalIndexes(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->operation, "INDEX ON");
  child.channel().signal();
  EXPECT_EQ(child.join(), 0);
}

TEST_F(WorkAreaSharing, RecordLockHeldElsewhereIsRefusedUntilReleased) {
  fillJournal(numbered(2));
  ChildProcess child([&](ChildChannel& ch) {
    openJournal(true);
    tables::goTo(1);
    CHILD_CHECK(tables::lockRecord(), 1);
    ch.signal();
    ch.waitFor();
    tables::unlock();
    ch.signal();
    ch.waitFor();
    tables::closeAll();
    return 0;
  });
  ASSERT_TRUE(child.channel().waitFor());
  openJournal(true);
  tables::goTo(2);
  ASSERT_TRUE(tables::lockRecord());
  tables::goTo(1);
  EXPECT_FALSE(tables::lockRecord());
  EXPECT_TRUE(tables::db().table("TEST").lockList().empty());  // record 2 was given up
  child.channel().signal();
  ASSERT_TRUE(child.channel().waitFor());
  EXPECT_TRUE(tables::lockRecord());
  child.channel().signal();
  EXPECT_EQ(child.join(), 0);
}

TEST_F(WorkAreaSharing, LockRereadsWhatAnotherCopyStored) {
  fillJournal(numbered(1));
  ChildProcess reader([&](ChildChannel& ch) {
    openJournal(true);
    tables::goTo(1);
    CHILD_CHECK(tables::fieldGet("QUE").text().starts_with("QUE "), 1);
    ch.signal();
    ch.waitFor();
    CHILD_CHECK(tables::lockRecord(), 2);
    CHILD_CHECK(tables::fieldGet("QUE").text().starts_with("OTRO "), 3);
    tables::closeAll();
    return 0;
  });
  ASSERT_TRUE(reader.channel().waitFor());
  openJournal(true);
  tables::goTo(1);
  ASSERT_TRUE(tables::lockRecord());
  tables::fieldPut("QUE", "OTRO");
  tables::unlock();
  tables::closeAll();
  reader.channel().signal();
  EXPECT_EQ(reader.join(), 0);
}

TEST_F(WorkAreaSharing, ChangesAndAppendsOfAnotherCopyAreSeenAtTheNextPositioning) {
  fillJournal(numbered(2));
  // The reader keeps the journal open across the writer's whole run.
  ChildProcess reader([&](ChildChannel& ch) {
    openJournal(true);
    tables::goTo(1);
    CHILD_CHECK(tables::fieldGet("QUE").text().substr(0, 3) == "QUE", 1);
    ch.signal();
    ch.waitFor();
    tables::goTo(1);
    CHILD_CHECK(tables::fieldGet("QUE").text().substr(0, 5) == "NUEVO", 2);
    CHILD_CHECK(tables::recCount() == 3, 3);
    tables::setOrder(3);
    CHILD_CHECK(tables::seek("AGREGADO"), 4);
    CHILD_CHECK(tables::recNo() == 3, 5);
    CHILD_CHECK(tables::fieldGet("NUMERO") == rt::Value(3), 6);
    tables::closeAll();
    return 0;
  });
  ASSERT_TRUE(reader.channel().waitFor());
  ChildProcess writer([&](ChildChannel&) {
    openJournal(true);
    tables::goTo(1);
    CHILD_CHECK(tables::lockRecord(), 1);
    tables::fieldPut("QUE", "NUEVO");
    tables::unlock();
    CHILD_CHECK(tables::append(), 2);
    tables::fieldPut("NUMERO", 3);
    tables::fieldPut("QUE", "AGREGADO");
    tables::unlock();
    tables::closeAll();
    return 0;
  });
  EXPECT_EQ(writer.join(), 0);
  reader.channel().signal();
  EXPECT_EQ(reader.join(), 0);
}

TEST_F(WorkAreaSharing, AppendWhoseNewRecordIsLockedElsewhereAddsNothing) {
  fillJournal(numbered(2));
  ChildProcess child([&](ChildChannel& ch) {
    openJournal(true);
    tables::goBottom();
    tables::skip();  // the blank end record, number 3
    CHILD_CHECK(tables::lockRecord(), 1);
    ch.signal();
    ch.waitFor();
    tables::closeAll();
    return 0;
  });
  ASSERT_TRUE(child.channel().waitFor());
  openJournal(true);
  tables::goTo(2);
  quiet_.clear();
  EXPECT_FALSE(tables::append());
  EXPECT_TRUE(tables::networkError());
  ASSERT_EQ(quiet_.size(), 1u);
  EXPECT_EQ(quiet_[0].kind, rt::ErrorKind::kAppendLock);
  EXPECT_EQ(tables::recCount(), 2u);
  EXPECT_EQ(tables::recNo(), 2u);
  child.channel().signal();
  EXPECT_EQ(child.join(), 0);
  EXPECT_TRUE(tables::append());
  EXPECT_FALSE(tables::networkError());
  EXPECT_EQ(tables::recNo(), 3u);
}

// Eight copies append and edit keys at once; afterwards every record is there once, numbered
// without gaps, and every index holds each record once in key order.
TEST_F(WorkAreaSharing, EightCopiesAppendingAndEditing) {
  constexpr int kCopies = 8;
  constexpr int kAppends = 200;
  constexpr int kEdits = 100;
  fillJournal({});
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int copy = 0; copy < kCopies; ++copy) {
    children.push_back(std::make_unique<ChildProcess>([copy](ChildChannel&) {
      std::mt19937 random(copy);
      openJournal(true);
      for (int i = 0; i < kAppends + kEdits; ++i) {
        if (i % 3 == 2 && tables::recCount() > 0) {
          tables::goTo(1 + random() % tables::recCount());
          while (!tables::lockRecord()) usleep(100);
          tables::fieldPut("QUE", "EDITADO " + std::to_string(random() % 1000));
          tables::fieldPut("COMO", std::string(1, char('A' + random() % 26)));
          tables::fieldPut("FECHA", rt::dateFromYmd(2020 + random() % 5, 1, 1));
          tables::unlock();
          continue;
        }
        CHILD_CHECK(tables::append(), 1);
        tables::fieldPut("NUMERO", copy * 10000 + i);
        tables::fieldPut("QUE", "COPIA " + std::to_string(copy));
        tables::unlock();
      }
      tables::closeAll();
      return 0;
    }));
  }
  for (auto& child : children) EXPECT_EQ(child->join(), 0);

  openJournal(true);
  const uint32_t count = tables::recCount();
  EXPECT_EQ(count, uint32_t(kCopies * kAppends));
  std::map<double, int> numbers;
  for (uint32_t recno = 1; recno <= count; ++recno) {
    tables::goTo(recno);
    ++numbers[tables::fieldGet("NUMERO").number()];
  }
  EXPECT_EQ(numbers.size(), count);
  expectJournalIndexesConsistent();
  tables::closeAll();
  expectJournalIndexFilesValid();
  std::string bytes = testing_support::readWholeFile(dir_.file("Bases/DIARIO.DBF"));
  EXPECT_EQ(bytes.size(), 258u + count * 257u);
  uint32_t headerCount = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16;
  EXPECT_EQ(headerCount, count);
}

// The distinct keys read while another copy appends entries with new values and deletes others:
// every reading is in key order and holds only values that were stored at some time, across the
// batches another copy's changes fall between; once the other copy is done, exactly the values
// of the entries left.
TEST_F(WorkAreaSharing, DistinctKeysWhileAnotherCopyChangesTheOrder) {
  constexpr int kEntries = 9000;  // more values than one batch of the walk holds
  const auto value = [](int n, const char* suffix) {
    char text[32];
    std::snprintf(text, sizeof text, "VALOR %05d%s", n, suffix);
    return std::string(text);
  };
  std::vector<Entry> entries;
  for (int i = 1; i <= kEntries; ++i)
    entries.push_back({double(i), rt::dateFromYmd(2025, 1, 1), 30, "COMO", value(i, "")});
  fillJournal(entries);
  rt::settings().deletedHidden = true;
  const auto padded = [](std::string v) { return v + std::string(100 - v.size(), ' '); };
  std::set<std::string> everStored, left;
  for (int i = 1; i <= kEntries; ++i) everStored.insert(padded(value(i, "")));
  left = everStored;
  constexpr int kChanges = 300;
  for (int k = 1; k <= kChanges; ++k) {
    everStored.insert(padded(value(k * 29, "B")));
    left.insert(padded(value(k * 29, "B")));
    left.erase(padded(value(k * 29 + 1, "")));
  }
  const auto listed = [] {
    std::vector<std::string> keys;
    tables::alias("DIARIO").forEachDistinctKey(
        {3}, [&](size_t, std::string_view key) { keys.emplace_back(key); });
    return keys;
  };
  ChildProcess writer([&](ChildChannel& ch) {
    openJournal(true);
    ch.signal();
    for (int k = 1; k <= kChanges; ++k) {
      CHILD_CHECK(tables::append(), 1);
      tables::fieldPut("QUE", value(k * 29, "B"));
      tables::unlock();
      tables::goTo(k * 29 + 1);
      CHILD_CHECK(tables::lockRecord(), 2);
      tables::deleteMark();
      tables::unlock();
    }
    tables::closeAll();
    return 0;
  });
  openJournal(true);
  ASSERT_TRUE(writer.channel().waitFor());
  for (int reading = 0; reading < 20; ++reading) {
    SCOPED_TRACE(reading);
    const std::vector<std::string> keys = listed();
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(everStored.count(keys[i])) << keys[i];
      if (i > 0) {
        ASSERT_LT(tables::compareKeys(keys[i - 1], keys[i], tables::KeyType::kCharacter), 0);
      }
    }
  }
  EXPECT_EQ(writer.join(), 0);
  const std::vector<std::string> keys = listed();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), left);
  EXPECT_EQ(keys.size(), left.size());
}

}  // namespace
}  // namespace workarea_test
