// Two and more running copies (forked processes) sharing one journal: share modes, record locks,
// appends and what each copy sees of the others' changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "support/cdx_verifier.h"
#include "support/child_process.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "tables/internal/cdx.h"
#include "tables/internal/table.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::ChildChannel;
using testing_support::ChildProcess;
using testing_support::FaultFileSystem;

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

// A text key that a leaf can hardly compress (digits, then letters that depend on them): about
// four fit in a leaf, so one change of a record rewrites several pages of its orders.
std::string looseKey(char lead, int n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", n);
  std::string key = std::string(1, lead) + digits;
  for (int k = 0; key.size() < 100; ++k) key += char('A' + (n * 7 + k * 13) % 26);
  return key;
}

std::vector<uint32_t> walkOrder(int order) {
  tables::setOrder(order);
  std::vector<uint32_t> seen;
  for (tables::goTop(); !tables::eof(); tables::skip()) seen.push_back(tables::recNo());
  std::sort(seen.begin(), seen.end());
  return seen;
}

// A copy is killed at each write of a change in turn (writes 1 to N - 1 reach the files, nothing
// after them) while another copy holds every index page cached. The other copy then either works
// on a sound tree (every record once in each order, before and after a change of its own next
// to the killed one's keys) or reports the index file damaged, naming it, and writes nothing
// into it; a copy that opens the index afterwards is told the same.
TEST_F(WorkAreaSharing, ACopyKilledInTheMiddleOfAChangeLeavesNoCopyOnStalePages) {
  constexpr int kEntries = 80;
  constexpr uint32_t kKilled = 10, kOther = 11;  // the records the two copies change
  const std::string files[] = {"00000001", "00000002", "00000003", "00000004"};
  const tables::KeyType types[] = {tables::KeyType::kNumeric, tables::KeyType::kDate,
                                   tables::KeyType::kCharacter, tables::KeyType::kCharacter};
  std::vector<Entry> entries;
  for (int i = 1; i <= kEntries; ++i)
    entries.push_back({double(i), rt::dateFromYmd(2025, 3, i % 28 + 1), 30,
                       looseKey('C', (kEntries + 1 - i) * 10), looseKey('Q', i * 10)});
  // The keys each order may hold for a record: its stored one, and for the two changed records
  // also the new one (a change cut short may have reached the table but not this index).
  const auto allowedKeys = [&](int order, uint32_t recno) {
    const Entry& e = entries[recno - 1];
    std::set<std::string> keys = {order == 0   ? tables::numericKey(e.numero)
                                  : order == 1 ? tables::dateKey(e.fecha)
                                  : order == 2 ? e.que
                                               : e.como};
    if (order == 2 && recno == kKilled) keys.insert(looseKey('Q', 505));
    if (order == 3 && recno == kKilled) keys.insert(looseKey('C', 205));
    if (order == 2 && recno == kOther) keys.insert(looseKey('Q', 506));
    if (order == 3 && recno == kOther) keys.insert(looseKey('C', 206));
    return keys;
  };
  std::vector<uint32_t> everyRecord;
  for (uint32_t recno = 1; recno <= kEntries; ++recno) everyRecord.push_back(recno);

  // Whether this copy changes its own record before it walks the orders, or walks first.
  for (bool changeFirst : {true, false}) {
    bool completed = false;
    for (uint64_t n = 1; !completed && n < 100; ++n) {
      SCOPED_TRACE("killed at write " + std::to_string(n) +
                   (changeFirst ? ", change first" : ", walk first"));
      testing_support::ScopedTempDir dir(testing_support::ScopedTempDir::Chdir::kYes);
      fillJournal(entries);
      ChildProcess killed([n](ChildChannel& ch) {
        FaultFileSystem faulty(tables::osFileSystem());
        tables::setFileSystem(&faulty);
        openJournal(true);
        tables::goTo(kKilled);
        CHILD_CHECK(tables::lockRecord(), 2);
        tables::fieldPut("QUE", looseKey('Q', 505));
        tables::fieldPut("COMO", looseKey('C', 205));
        ch.signal();
        ch.waitFor();
        faulty.stopAfterWrites(n - 1);
        try {
          tables::unlock();
          tables::closeAll();
        } catch (const RaisedError&) {
        }
        return faulty.stopped() ? 1 : 0;
      });
      ASSERT_TRUE(killed.channel().waitFor());
      openJournal(true);
      for (int order = 1; order <= 4; ++order) ASSERT_EQ(walkOrder(order), everyRecord);
      killed.channel().signal();
      const int exitCode = killed.join();
      ASSERT_TRUE(exitCode == 0 || exitCode == 1) << exitCode;
      completed = exitCode == 0;

      std::map<std::string, std::string> before;
      for (const std::string& f : files)
        before[f] = testing_support::readWholeFile(dir.file("Bases/" + f + ".cdx"));
      std::set<std::string> reported;  // the index file this copy said was damaged
      const auto noteDamage = [&](const RaisedError& e) {
        EXPECT_NE(e.record.description.find("Archivo de \xEDndice da\xF1"
                                            "ado"),
                  std::string::npos)
            << e.what();
        for (const std::string& f : files)
          if (e.record.fileName.find(f) != std::string::npos) reported.insert(f);
        EXPECT_FALSE(reported.empty()) << e.what();
      };
      // This copy's own change next to the killed one's keys and a walk of every order, up to
      // the first error (which would end the program).
      const auto walkEveryOrder = [&] {
        for (int order = 1; order <= 4; ++order)
          EXPECT_EQ(walkOrder(order), everyRecord) << files[order - 1];
      };
      try {
        if (!changeFirst) walkEveryOrder();
        tables::goTo(kOther);
        ASSERT_TRUE(tables::lockRecord());
        tables::fieldPut("QUE", looseKey('Q', 506));
        tables::fieldPut("COMO", looseKey('C', 206));
        tables::unlock();
        walkEveryOrder();
      } catch (const RaisedError& e) {
        noteDamage(e);
      }
      closeAllAfterFault();

      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i]);
        const std::string path = dir.file("Bases/" + files[i] + ".cdx");
        if (reported.contains(files[i])) {
          EXPECT_TRUE(testing_support::readWholeFile(path) == before[files[i]]) << "written on top";
          auto error = raisedBy([&] {
            tables::use(kDiario, true);
            tables::openIndex("Bases\\" + files[i]);
            walkOrder(1);
          });
          if (error) {
            EXPECT_NE(error->fileName.find(files[i]), std::string::npos) << error->fileName;
          } else {
            ADD_FAILURE() << "a damaged index read without a word";
          }
          closeAllAfterFault();
          continue;
        }
        auto report = testing_support::verifyCdxFile(path, {{files[i], types[i]}});
        // Pages that a change cut short wrote beyond the end before it touched the tree are
        // unused until the next rebuild; they hold no entry.
        std::erase_if(report.errors, [](const std::string& error) {
          return error.find("neither used nor free") != std::string::npos;
        });
        EXPECT_TRUE(report.ok()) << report.text();
        if (!report.ok() || report.tags.size() != 1) continue;
        std::map<uint32_t, int> times;
        for (const tables::KeyEntry& e : report.tags[0].entries) {
          ++times[e.recno];
          if (e.recno >= 1 && e.recno <= kEntries) {
            EXPECT_TRUE(allowedKeys(i, e.recno).contains(e.key)) << "record " << e.recno;
          }
        }
        for (uint32_t recno = 1; recno <= kEntries; ++recno)
          EXPECT_EQ(times[recno], 1) << "record " << recno;
        EXPECT_EQ(times.size(), size_t{kEntries});
      }
    }
    EXPECT_TRUE(completed);
  }
}

// The report's walk in date order while another copy appends entries, edits texts and deletes
// entries: every entry visited is a version that was stored at some time, the dates never go
// back, and every entry no one touched is visited exactly once, across the batches the other
// copy's changes fall between; once the other copy is done, a walk meets exactly what is left.
TEST_F(WorkAreaSharing, DateWalkWhileAnotherCopyChangesTheJournal) {
  constexpr int kEntries = 9000;  // more entries than two batches of the walk hold
  constexpr int kChanges = 200;
  const auto dayOf = [](int n) { return rt::addDays(rt::dateFromYmd(2020, 1, 1), n * 37 % 700); };
  const auto que = [](const char* what, int n) { return std::string(what) + std::to_string(n); };
  std::vector<Entry> entries;
  for (int i = 1; i <= kEntries; ++i)
    entries.push_back({double(i), dayOf(i), 30, "COMO", que("QUE ", i)});
  fillJournal(entries);
  rt::settings().deletedHidden = true;
  // Entry number -> every QUE it held; the entries the other copy touches.
  std::map<int, std::set<std::string>> everStored;
  std::map<int, rt::Date> dateOf;
  std::set<int> touched, left;
  for (int i = 1; i <= kEntries; ++i) {
    everStored[i].insert(que("QUE ", i));
    dateOf[i] = dayOf(i);
    left.insert(i);
  }
  for (int k = 1; k <= kChanges; ++k) {
    const int added = kEntries + k, edited = k * 41, removed = k * 41 + 7;
    everStored[added].insert(que("NUEVO ", k));
    dateOf[added] = dayOf(k * 13);
    everStored[edited].insert(que("EDITADO ", k));
    touched.insert({added, edited, removed});
    left.insert(added);
    left.erase(removed);
  }
  const auto padded = [](std::string_view v) {
    std::string text(v);
    return text + std::string(100 - text.size(), ' ');
  };
  struct Seen {
    int numero;
    rt::Date fecha;
    std::string que;
  };
  const auto walk = [] {
    const tables::FieldDescriptor numero = tables::field("NUMERO"), fecha = tables::field("FECHA"),
                                  queField = tables::field("QUE");
    std::vector<Seen> seen;
    tables::setOrder(2);
    tables::goTop();
    tables::walkToEnd([&](const tables::RecordView& r) {
      seen.push_back({int(r.number(numero)), r.date(fecha), std::string(r.text(queField))});
    });
    EXPECT_TRUE(tables::eof());
    return seen;
  };
  ChildProcess writer([&](ChildChannel& ch) {
    openJournal(true);
    ch.signal();
    for (int k = 1; k <= kChanges; ++k) {
      CHILD_CHECK(tables::append(), 1);
      tables::fieldPut("NUMERO", kEntries + k);
      tables::fieldPut("FECHA", dayOf(k * 13));
      tables::fieldPut("QUE", que("NUEVO ", k));
      tables::unlock();
      tables::goTo(k * 41);
      CHILD_CHECK(tables::lockRecord(), 2);
      tables::fieldPut("QUE", que("EDITADO ", k));
      tables::unlock();
      tables::goTo(k * 41 + 7);
      CHILD_CHECK(tables::lockRecord(), 3);
      tables::deleteMark();
      tables::unlock();
    }
    tables::closeAll();
    return 0;
  });
  openJournal(true);
  ASSERT_TRUE(writer.channel().waitFor());
  for (int reading = 0; reading < 12; ++reading) {
    SCOPED_TRACE(reading);
    std::map<int, int> visits;
    rt::Date last;
    for (const Seen& s : walk()) {
      ++visits[s.numero];
      ASSERT_TRUE(everStored.count(s.numero)) << s.numero;
      bool stored = false;
      for (const std::string& v : everStored[s.numero]) stored |= padded(v) == s.que;
      ASSERT_TRUE(stored) << s.numero << " " << s.que;
      ASSERT_EQ(s.fecha, dateOf[s.numero]) << s.numero;
      ASSERT_FALSE(s.fecha < last) << s.numero;
      last = s.fecha;
    }
    for (int i = 1; i <= kEntries; ++i) {
      if (!touched.count(i)) {
        ASSERT_EQ(visits[i], 1) << i;
      }
    }
  }
  EXPECT_EQ(writer.join(), 0);
  std::set<int> visited;
  for (const Seen& s : walk()) EXPECT_TRUE(visited.insert(s.numero).second) << s.numero;
  EXPECT_EQ(visited, left);
}

}  // namespace
}  // namespace workarea_test
