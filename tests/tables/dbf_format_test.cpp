/*
 * Tests table creation, table header reading and rewriting, and field encoding, mostly against
 * byte images of the two tables built by hand. createTable is checked against these images under a
 * fixed day and under a file system that fails each call in turn. readDbfHeader either returns a
 * DbfHeader or refuses damaged bytes with kCorrupt and the offset where the damage is. encodeField
 * and decodeField convert rt::Value to and from the fixed-width text of a field, and one test has
 * an outside Python reader confirm a created file.
 */
#include "tables/dbf_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include "support/fault_file_system.h"
#include "support/fixed_clock.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tables/internal/cdx.h"
#include "tables/internal/memo.h"

namespace tables {
namespace {

using testing_support::FaultFileSystem;
using testing_support::FaultOp;
using testing_support::readWholeFile;
using testing_support::ScopedFileSystem;
using testing_support::ScopedTempDir;
using testing_support::writeWholeFile;

// Header writes in these tests are dated 14 December 2024, the date of the documented example.
using testing_support::ScopedToday;

// Names carry trailing blanks, which createTable trims. The widths add up to 256; with the one
// leading byte of each record that gives the record length of 257.
const std::vector<FieldSpec> kJournalRows = {{"Numero ", 'N', 15, 0},  {"Fecha  ", 'D', 8, 0},
                                             {"Proximo", 'N', 3, 0},   {"Como   ", 'C', 100, 0},
                                             {"Que    ", 'C', 100, 0}, {"Ingreso", 'N', 15, 2},
                                             {"Egreso ", 'N', 15, 2}};
// 1 + 50 + 10 gives the record length of 61. Two descriptors give a header of 32 + 64 + 2 = 98.
const std::vector<FieldSpec> kHelpRows = {{"NombrePro", 'C', 50, 0}, {"DESC     ", 'M', 10, 0}};

// BASES\DIARIO.DBF as created on 14 December 2024, written out from the documented layout.
const std::vector<uint8_t> kJournalFile = [] {
  // Each 32-byte descriptor holds the name at 0, the type at 11, the width at 16 and the decimals
  // at 17. The header length, 32 + 7×32 + 2 = 258, ends with the 0x0D and 0x00 bytes, and the 0x1A
  // mark sits just past it.
  std::vector<uint8_t> b = {
      0x03, 0x7C, 0x0C, 0x0E,  // 0: version 0x03, 124 (2024), 12, 14
      0, 0, 0, 0,              // 4: 0 records
      0x02, 0x01,              // 8: header length 258
      0x01, 0x01,              // 10: record length 257
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 12..31
      // 32: NUMERO N 15,0
      'N', 'U', 'M', 'E', 'R', 'O', 0, 0, 0, 0, 0, 'N', 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0,
      // 64: FECHA D 8
      'F', 'E', 'C', 'H', 'A', 0, 0, 0, 0, 0, 0, 'D', 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0,
      // 96: PROXIMO N 3,0
      'P', 'R', 'O', 'X', 'I', 'M', 'O', 0, 0, 0, 0, 'N', 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0,
      // 128: COMO C 100
      'C', 'O', 'M', 'O', 0, 0, 0, 0, 0, 0, 0, 'C', 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0,
      // 160: QUE C 100
      'Q', 'U', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 'C', 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0,
      // 192: INGRESO N 15,2
      'I', 'N', 'G', 'R', 'E', 'S', 'O', 0, 0, 0, 0, 'N', 0, 0, 0, 0, 15, 2, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0,
      // 224: EGRESO N 15,2
      'E', 'G', 'R', 'E', 'S', 'O', 0, 0, 0, 0, 0, 'N', 0, 0, 0, 0, 15, 2, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0x0D, 0x00, 0x1A,  // 256: terminator, 258: end-of-file mark
  };
  return b;
}();

// AYUDA\AYUDA.DBF of the same day.
const std::vector<uint8_t> kHelpFile = {
    0xF5, 0x7C, 0x0C, 0x0E,  // 0: version 0xF5 (FPT memo), 2024-12-14
    0, 0, 0, 0,              // 4: 0 records
    0x62, 0x00,              // 8: header length 98
    0x3D, 0x00,              // 10: record length 61
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 12..31
    // 32: NOMBREPRO C 50
    'N', 'O', 'M', 'B', 'R', 'E', 'P', 'R', 'O', 0, 0, 'C', 0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0,
    // 64: DESC M 10
    'D', 'E', 'S', 'C', 0, 0, 0, 0, 0, 0, 0, 'M', 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0x0D, 0x00, 0x1A,  // 96: terminator, 98: end-of-file mark
};

// A new AYUDA\AYUDA.fpt: next free block 16, block size 64, "Vorlane", "FlexFile3" 0x03.
const std::vector<uint8_t> kNewMemoFile = [] {
  // Bytes 0..3 hold the next free block and bytes 4..7 the block size, both big-endian. 16 blocks
  // of 64 bytes are exactly this 1024-byte header, so the first free block is the one right after
  // it.
  std::vector<uint8_t> b(1024, 0);
  b[3] = 0x10;
  b[7] = 0x40;
  const char vorlane[] = "Vorlane";
  std::copy(vorlane, vorlane + 7, b.begin() + 8);
  const char flexFile[] = "FlexFile3";
  std::copy(flexFile, flexFile + 9, b.begin() + 512);
  b[521] = 0x03;
  return b;
}();

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::string s = readWholeFile(path);
  return {s.begin(), s.end()};
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
  writeWholeFile(path, std::string(b.begin(), b.end()));
}

// Matches the date bytes of both images: 0x7C = 124 years after 1900, month 12, day 14.
rt::Date exampleDay() { return rt::dateFromYmd(2024, 12, 14); }

// Chdir makes the relative backslash path resolve inside the temporary folder. A table without a
// memo field must not get a memo file.
TEST(CreateTable, JournalTableBytes) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  ScopedToday today(exampleDay());
  ASSERT_TRUE(fileSystem().createFolder("BASES"));
  Status s = createTable("BASES\\DIARIO.DBF", kJournalRows);
  ASSERT_TRUE(s) << s.toString();
  EXPECT_EQ(fileBytes("BASES/DIARIO.DBF"), kJournalFile);
  EXPECT_FALSE(std::filesystem::exists("BASES/DIARIO.fpt"));
}

// The stale 3000-byte memo file is replaced by the 1024-byte new header, and newMemoHeader() must
// return the same bytes.
TEST(CreateTable, HelpTableAndItsMemoFileReplacingAnOldOne) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  ScopedToday today(exampleDay());
  ASSERT_TRUE(fileSystem().createFolder("AYUDA"));
  writeWholeFile("AYUDA/AYUDA.fpt", std::string(3000, 'x'));
  Status s = createTable("AYUDA\\AYUDA.DBF", kHelpRows);
  ASSERT_TRUE(s) << s.toString();
  EXPECT_EQ(fileBytes("AYUDA/AYUDA.DBF"), kHelpFile);
  EXPECT_EQ(fileBytes("AYUDA/AYUDA.fpt"), kNewMemoFile);
  std::array<uint8_t, 1024> header = newMemoHeader();
  EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.end()), kNewMemoFile);
}

// The lowercase folder and file match the uppercase request. The existing file is rewritten under
// its own name and no second, uppercase file appears.
TEST(CreateTable, ExistingFileFoundWithoutRegardToCaseIsEmptiedAndRewritten) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  ScopedToday today(exampleDay());
  std::filesystem::create_directory("bases");
  writeWholeFile("bases/diario.dbf", std::string(5000, 'x'));
  ASSERT_TRUE(createTable("BASES\\DIARIO.DBF", kJournalRows));
  EXPECT_EQ(fileBytes("bases/diario.dbf"), kJournalFile);
  EXPECT_FALSE(std::filesystem::exists("bases/DIARIO.DBF"));
}

// The name is trimmed, upper-cased and cut to 10 characters, and type 'c' is accepted. The width
// of 300 puts the next field at 1 + 300 = 301 and makes the record length 301 + 5 = 306. Field
// lookup ignores case.
TEST(CreateTable, NamesAreTrimmedCapitalisedAndCut) {
  ScopedTempDir dir;
  std::string path = dir.file("t.dbf");
  ASSERT_TRUE(createTable(path, {{"  averylongfieldname ", 'c', 300, 0}, {"n", 'N', 5, 2}}));
  auto f = osFileSystem().open(path, OpenMode::kShared);
  ASSERT_TRUE(f);
  auto header = readDbfHeader(**f);
  ASSERT_TRUE(header) << header.status().toString();
  ASSERT_EQ(header->fields.size(), 2u);
  EXPECT_EQ(header->fields[0].name, "AVERYLONGF");
  EXPECT_EQ(header->fields[0].width, 300);  // high byte 1 in the decimals byte
  EXPECT_EQ(header->fields[1].offset, 301);
  EXPECT_EQ(header->recordLength, 306);
  EXPECT_NE(header->field("averylongf"), nullptr);
}

TEST(CreateTable, RowsTheFormatCannotHoldAreRefused) {
  ScopedTempDir dir;
  // Each list must be refused with kInvalidArgument before any file is made. In the last one the
  // record would be 1 + 80000 bytes, more than the two-byte record length at offset 10 can hold.
  const std::vector<std::vector<FieldSpec>> cases = {
      {},
      {{"   ", 'C', 10, 0}},
      {{"A", 'L', 1, 0}},
      {{"A", 'D', 10, 0}},
      {{"A", 'M', 4, 0}},
      {{"A", 'N', 0, 0}},
      {{"A", 'N', 3, 3}},
      {{"A", 'C', 40000, 0}, {"B", 'C', 40000, 0}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Status s = createTable(dir.file("t.dbf"), cases[i]);
    EXPECT_EQ(s.code(), StatusCode::kInvalidArgument);
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.dbf")));
  }
}

// Another open handle makes creation fail with a sharing violation that carries the path and an OS
// code, and the old contents stay.
TEST(CreateTable, RefusedWhileTheFileIsOpenLeavingItUntouched) {
  ScopedTempDir dir;
  std::string path = dir.file("DIARIO.DBF");
  writeWholeFile(path, "stored entries");
  auto other = osFileSystem().open(path, OpenMode::kShared);
  ASSERT_TRUE(other);
  Status s = createTable(path, kJournalRows);
  EXPECT_EQ(s.code(), StatusCode::kSharingViolation);
  EXPECT_EQ(s.file(), path);
  EXPECT_NE(s.osError(), 0);
  EXPECT_EQ(readWholeFile(path), "stored entries");
}

// The error carries the path as the caller spelled it, with backslashes, together with ENOENT.
TEST(CreateTable, MissingFolderNamesTheFileAndTheSystemCode) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  Status s = createTable("BASES\\DIARIO.DBF", kJournalRows);
  EXPECT_EQ(s.code(), StatusCode::kNotFound);
  EXPECT_EQ(s.file(), "BASES\\DIARIO.DBF");
  EXPECT_EQ(s.osError(), ENOENT);
}

// Every write, truncation, sync, open, rename and folder sync of the creation fails in turn: each
// failure is reported with a file name and leaves neither file behind; the loop ends in a good
// table.
TEST(CreateTable, EachFailingStepIsReportedAndLeavesNoHalfTable) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  ScopedToday today(exampleDay());
  ASSERT_TRUE(fileSystem().createFolder("AYUDA"));
  FaultFileSystem fault(osFileSystem());
  ScopedFileSystem installed(fault);
  // For each kind of operation, the nth call fails, with n = 1, 2, ... in turn. Once a run injects
  // nothing, creation needed fewer than n such calls and must have succeeded, and the loop moves
  // on. ASSERT_LT bounds the loop at 19 tries.
  for (FaultOp op : {FaultOp::kWrite, FaultOp::kTruncate, FaultOp::kSync, FaultOp::kOpen,
                     FaultOp::kRename, FaultOp::kSyncFolder}) {
    // Each kind of operation starts from a folder without the table, so a leftover from the
    // previous kind can't hide a half-made file.
    std::filesystem::remove("AYUDA/AYUDA.DBF");
    std::filesystem::remove("AYUDA/AYUDA.fpt");
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(op) << " #" << n);
      ASSERT_LT(n, 20u);
      fault.clearFaults();
      fault.failNth(op, n);
      uint64_t before = fault.injected();
      Status s = createTable("AYUDA\\AYUDA.DBF", kHelpRows);
      if (fault.injected() == before) {
        ASSERT_TRUE(s) << s.toString();
        break;
      }
      EXPECT_FALSE(s);
      // The failure must name one of the two files in the caller's spelling.
      EXPECT_TRUE(s.file() == "AYUDA\\AYUDA.DBF" || s.file() == "AYUDA\\AYUDA.fpt") << s.file();
      EXPECT_NE(s.osError(), 0);
      EXPECT_FALSE(std::filesystem::exists("AYUDA/AYUDA.DBF"));
      EXPECT_FALSE(std::filesystem::exists("AYUDA/AYUDA.fpt"));
    }
    // The run without an injected failure must leave exactly the hand-built images.
    EXPECT_EQ(fileBytes("AYUDA/AYUDA.DBF"), kHelpFile);
    EXPECT_EQ(fileBytes("AYUDA/AYUDA.fpt"), kNewMemoFile);
  }
}

// When the memo file is held open elsewhere, the sharing violation names the memo file, no table
// file is left, and the held file keeps its contents.
TEST(CreateTable, MemoFileHeldElsewhereFailsWithoutTouchingIt) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  ASSERT_TRUE(fileSystem().createFolder("Ayuda"));
  writeWholeFile("Ayuda/Ayuda.fpt", "texts of another copy");
  auto holder = osFileSystem().open("Ayuda/Ayuda.fpt", OpenMode::kShared);
  ASSERT_TRUE(holder);
  Status s = createTable("AYUDA\\AYUDA.DBF", kHelpRows);
  EXPECT_EQ(s.code(), StatusCode::kSharingViolation);
  EXPECT_EQ(s.file(), "AYUDA\\AYUDA.fpt");
  EXPECT_FALSE(fileSystem().exists("AYUDA\\AYUDA.DBF"));
  EXPECT_EQ(readWholeFile("Ayuda/Ayuda.fpt"), "texts of another copy");
}

// Only the last extension is replaced, and a name without one gets ".fpt" appended. A dot in a
// folder name is not taken as an extension, and ".fpt" is always lower case.
TEST(MemoPath, ExtensionReplacedCaseOfTheBaseKept) {
  EXPECT_EQ(memoPathFor("AYUDA\\AYUDA.DBF"), "AYUDA\\AYUDA.fpt");
  EXPECT_EQ(memoPathFor("Ayuda\\Ayuda"), "Ayuda\\Ayuda.fpt");
  EXPECT_EQ(memoPathFor("old.dir\\Ayuda"), "old.dir\\Ayuda.fpt");
}

class JournalHeader : public testing::Test {
 protected:
  // Writes `bytes` as the table file and reads its header.
  Result<DbfHeader> read(const std::vector<uint8_t>& bytes) {
    // Every call writes to the same DIARIO.DBF in the test's folder. An open that fails returns
    // its status in place of a header.
    std::string path = dir_.file("DIARIO.DBF");
    writeBytes(path, bytes);
    auto f = osFileSystem().open(path, OpenMode::kShared);
    if (!f) return f.status();
    return readDbfHeader(**f);
  }
  ScopedTempDir dir_;
};

TEST_F(JournalHeader, FieldsAndOffsetsOfTheJournal) {
  auto header = read(kJournalFile);
  ASSERT_TRUE(header) << header.status().toString();
  EXPECT_EQ(header->version, 0x03);
  EXPECT_FALSE(header->hasMemo());
  EXPECT_EQ(header->year, 124);
  EXPECT_EQ(header->headerLength, 258);
  EXPECT_EQ(header->recordLength, 257);
  struct Expected {
    const char* name;
    char type;
    int width, decimals, offset;
  };
  // Offsets start at 1, and each is the previous offset plus its width: QUE at 127 = COMO at 27 +
  // 100.
  const Expected expected[] = {{"NUMERO", 'N', 15, 0, 1},  {"FECHA", 'D', 8, 0, 16},
                               {"PROXIMO", 'N', 3, 0, 24}, {"COMO", 'C', 100, 0, 27},
                               {"QUE", 'C', 100, 0, 127},  {"INGRESO", 'N', 15, 2, 227},
                               {"EGRESO", 'N', 15, 2, 242}};
  ASSERT_EQ(header->fields.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    const FieldDescriptor& f = header->fields[i];
    EXPECT_EQ(f.name, expected[i].name);
    EXPECT_EQ(f.type, expected[i].type);
    EXPECT_EQ(f.width, expected[i].width);
    EXPECT_EQ(f.decimals, expected[i].decimals);
    EXPECT_EQ(f.offset, expected[i].offset);
  }
  // Lookup ignores case; an unknown name gives nullptr.
  EXPECT_EQ(header->field("Numero"), &header->fields[0]);
  EXPECT_EQ(header->field("NADA"), nullptr);
}

TEST_F(JournalHeader, DamagedHeadersAreReportedWithTheirOffset) {
  struct Damage {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    uint64_t offset;  // where the reader reports the damage
  };
  // Descriptors start at 32 + 32k, with the type at +11, width at +16 and decimals at +17. "one
  // field short" (226) reports 224, where a seventh descriptor no header room remains for begins.
  // "one short" (256) reports EGRESO's width byte, 224 + 16 = 240, because that field no longer
  // fits. The memo and high-byte cases report COMO's width byte at 128 + 16 = 144.
  const Damage cases[] = {
      {"version 0x00", 0, {0x00}, 0},
      {"version 0x07", 0, {0x07}, 0},
      {"header length 257", 8, {0x01, 0x01}, 8},
      {"header length 33", 8, {0x21, 0x00}, 8},
      {"header length one field short", 8, {0xE2, 0x00}, 224},
      {"terminator overwritten", 256, {0x20}, 256},
      {"record length one short", 10, {0x00, 0x01}, 240},
      {"record length one long", 10, {0x02, 0x01}, 10},
      {"unknown type", 43, {'X'}, 43},
      {"numeric width 0", 48, {0}, 48},
      {"date width 9", 80, {9}, 80},
      {"memo type with width 100", 139, {'M'}, 144},
      {"decimals fill the width", 209, {15}, 209},
      {"character width's high byte leaves the record", 145, {1}, 144},
      {"field without a name", 32, {0}, 32},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = kJournalFile;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
    auto header = read(bytes);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.status().code(), StatusCode::kCorrupt);
    EXPECT_EQ(header.status().offset(), c.offset) << header.status().toString();
    EXPECT_NE(header.status().file().find("DIARIO.DBF"), std::string::npos);
  }
}

TEST_F(JournalHeader, HeaderLengthBeyondTheDescriptorsIsDamage) {
  // Says 8 fields while the terminator follows the 7th; padded so the file is long enough.
  std::vector<uint8_t> bytes = kJournalFile;
  // 0x122 = 290 = 34 + 32×8 claims eight descriptors, but the terminator follows the seventh. The
  // error points at the length field, offset 8.
  bytes[8] = 0x22;  // 290
  bytes.resize(300, ' ');
  auto header = read(bytes);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.status().code(), StatusCode::kCorrupt);
  EXPECT_EQ(header.status().offset(), 8u);
  // One byte short of the 290-byte header is also refused; here only the status code is checked.
  bytes.resize(289);
  header = read(bytes);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.status().code(), StatusCode::kCorrupt);
}

// The 0x1A at offset 258 lies beyond the header, so the first 258 bytes alone must be accepted.
TEST_F(JournalHeader, EveryShorterPrefixIsDamageAndTheWholeHeaderIsEnough) {
  for (size_t length = 0; length < 258; ++length) {
    SCOPED_TRACE(length);
    auto header = read(std::vector<uint8_t>(kJournalFile.begin(),
                                            kJournalFile.begin() + static_cast<ptrdiff_t>(length)));
    ASSERT_FALSE(header);
    EXPECT_EQ(header.status().code(), StatusCode::kCorrupt);
  }
  EXPECT_TRUE(read(std::vector<uint8_t>(kJournalFile.begin(), kJournalFile.begin() + 258)));
}

// Random damage to the header and the first record: the reader either refuses the bytes as
// damage or gives a header whose fields all lie inside the record, and every field decodes.
TEST(JournalHeaderMutations, AcceptedHeadersAreConsistentAndEveryFieldDecodes) {
  // valid holds the header plus one blank 257-byte record, 515 bytes in all. The mutations hit
  // only the first 300 bytes, that is the header and the start of the record. One round in eight
  // also truncates the file.
  std::vector<uint8_t> valid = kJournalFile;
  valid.pop_back();  // the record overwrites the end-of-file mark
  valid.insert(valid.end(), 257, ' ');
  // A fixed seed lets any failing round be replayed.
  std::mt19937 random(20241214);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes = valid;
    int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) bytes[random() % 300] = static_cast<uint8_t>(random());
    if (random() % 8 == 0) bytes.resize(random() % bytes.size());
    testing_support::MemoryFile file(bytes);
    Result<DbfHeader> header = readDbfHeader(file);
    if (!header) {
      ASSERT_EQ(header.status().code(), StatusCode::kCorrupt) << header.status().toString();
      continue;
    }
    SCOPED_TRACE(round);
    // An accepted header must have a length of 34 + 32 per field and fit in the file. Its fields
    // must run from offset 1 without gaps and end exactly at the record length.
    ASSERT_EQ(header->headerLength, 34u + 32u * header->fields.size());
    ASSERT_LE(header->headerLength, bytes.size());
    size_t end = 1;
    for (const FieldDescriptor& f : header->fields) {
      ASSERT_EQ(f.offset, end);
      end += f.width;
    }
    ASSERT_EQ(end, header->recordLength);
    std::vector<uint8_t> record(header->recordLength, ' ');
    file.readAt(header->headerLength, record);
    for (const FieldDescriptor& f : header->fields) EXPECT_FALSE(decodeField(f, record).isNil());
  }
}

// Each listed version byte is accepted, while 0x00 and 0x07 are refused in the damage cases.
TEST_F(JournalHeader, PublishedVersionsAreAccepted) {
  for (uint8_t v :
       {0x02, 0x03, 0x04, 0x05, 0x30, 0x31, 0x43, 0x63, 0x83, 0x8B, 0x8E, 0xCB, 0xF5, 0xFB}) {
    SCOPED_TRACE(static_cast<int>(v));
    std::vector<uint8_t> bytes = kJournalFile;
    bytes[0] = v;
    EXPECT_TRUE(read(bytes));
  }
}

TEST_F(JournalHeader, AFailingReadIsAnIoErrorNotDamage) {
  std::string path = dir_.file("DIARIO.DBF");
  writeBytes(path, kJournalFile);
  FaultFileSystem fault(osFileSystem());
  auto f = fault.open(path, OpenMode::kShared);
  ASSERT_TRUE(f);
  // Only the second read fails, and the file's bytes are valid, so the status must be kIoError
  // rather than kCorrupt.
  fault.failNth(FaultOp::kRead, 2);
  auto header = readDbfHeader(**f);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.status().code(), StatusCode::kIoError);
}

TEST(DbfHeaderRewrite, SetsDateCountLengthsAndFlagsKeepingTheRest) {
  DbfHeader header;
  header.raw.fill(0xAB);
  header.version = kDbfVersionWithMemo;
  header.recordCount = 0x01020304;
  header.headerLength = 98;
  header.recordLength = 61;
  header.year = 1;  // the date in the struct is not what a rewrite stores
  ScopedToday today(rt::dateFromYmd(2025, 3, 1));
  std::array<uint8_t, 32> out = encodeDbfHeader(header);
  const std::array<uint8_t, 12> start = {0xF5, 125, 3, 1, 0x04, 0x03, 0x02, 0x01, 98, 0, 61, 0};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), out.begin()));
  for (size_t i = 12; i < 32; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i], i == 28 ? 0x00 : 0xAB);
  }
}

FieldDescriptor fieldOf(const char* name, char type, uint16_t width, uint8_t decimals,
                        uint16_t offset) {
  return FieldDescriptor{name, type, width, decimals, offset};
}

// These descriptors match the headers above. kDesc sits at 51 = 1 + 50 in the help record.
const FieldDescriptor kNumero = fieldOf("NUMERO", 'N', 15, 0, 1);
const FieldDescriptor kFecha = fieldOf("FECHA", 'D', 8, 0, 16);
const FieldDescriptor kProximo = fieldOf("PROXIMO", 'N', 3, 0, 24);
const FieldDescriptor kQue = fieldOf("QUE", 'C', 100, 0, 127);
const FieldDescriptor kIngreso = fieldOf("INGRESO", 'N', 15, 2, 227);
const FieldDescriptor kDesc = fieldOf("DESC", 'M', 10, 0, 51);

std::string fieldText(const FieldDescriptor& f, const std::vector<uint8_t>& record) {
  return std::string(record.begin() + f.offset, record.begin() + f.offset + f.width);
}

// The documented encodings of one journal record, and what they read back as.
TEST(FieldEncoding, OneJournalRecord) {
  // Text reads back padded to the field width, so text cases compare the result with the stored
  // form rather than the original value.
  struct Case {
    const FieldDescriptor& field;
    rt::Value value;
    std::string stored;
  };
  // Numbers are right-aligned with fixed decimals. 1234.5 at two decimals becomes "1234.50", seven
  // characters behind eight blanks in the 15-wide field.
  const Case cases[] = {
      {kNumero, 7, std::string(14, ' ') + "7"},
      {kFecha, rt::dateFromYmd(2025, 3, 1), "20250301"},
      {kProximo, 30, " 30"},
      {kIngreso, 0, std::string(11, ' ') + "0.00"},
      {kIngreso, 1234.5, std::string(8, ' ') + "1234.50"},
      {kQue, "LUZ", "LUZ" + std::string(97, ' ')},
  };
  std::vector<uint8_t> record(257, ' ');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.name + " = " + c.stored);
    ASSERT_TRUE(encodeField(c.field, c.value, record));
    EXPECT_EQ(fieldText(c.field, record), c.stored);
    rt::Value back = decodeField(c.field, record);
    if (c.value.isText()) {
      EXPECT_EQ(back, rt::Value(c.stored));
    } else {
      EXPECT_EQ(back, c.value);
    }
  }
}

TEST(FieldEncoding, NumbersRoundHalfAwayFromZeroAndMustFit) {
  struct Case {
    int width, decimals;
    double value;
    const char* stored;  // nullptr: refused for its width
  };
  // 2.675 gives 2.68 even though the nearest double lies just below 2.675. 99.995 carries over to
  // "100.00", and -0.004 loses its sign. 9999999999999.99 needs 16 characters and 999.5 rounds to
  // 1000, so both are refused, as are infinity and NaN.
  const Case cases[] = {
      {15, 2, 2.675, "           2.68"},
      {15, 2, -2.675, "          -2.68"},
      {15, 2, 0.005, "           0.01"},
      {15, 2, -0.004, "           0.00"},
      {15, 0, -0.0, "              0"},
      {15, 0, 2.5, "              3"},
      {15, 0, -2.5, "             -3"},
      {15, 2, 99.995, "         100.00"},
      {15, 2, 999999999999.99, "999999999999.99"},
      {15, 2, 9999999999999.99, nullptr},
      {15, 0, -99999999999999, "-99999999999999"},
      {15, 0, 1e15, nullptr},
      {3, 0, 999.5, nullptr},
      {3, 0, -99, "-99"},
      {3, 0, 1e300, nullptr},
      {3, 0, std::numeric_limits<double>::infinity(), nullptr},
      {3, 0, std::nan(""), nullptr},
      {4, 2, 0.5, "0.50"},
      {3, 2, 0.5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in " << c.width << "," << c.decimals);
    FieldDescriptor f =
        fieldOf("N", 'N', static_cast<uint16_t>(c.width), static_cast<uint8_t>(c.decimals), 1);
    // The '#' filler shows that a refused value writes nothing into the field.
    std::vector<uint8_t> record(1 + c.width, '#');
    Status s = encodeField(f, c.value, record);
    if (c.stored == nullptr) {
      EXPECT_EQ(s.code(), StatusCode::kInvalidArgument);
      EXPECT_NE(s.message().find("anchura de dato"), std::string::npos);
      EXPECT_EQ(fieldText(f, record), std::string(c.width, '#'));
    } else {
      ASSERT_TRUE(s) << s.toString();
      EXPECT_EQ(fieldText(f, record), c.stored);
    }
  }
}

// 0 is stored as ten blanks and reads back as 0. A negative or fractional block number is refused.
TEST(FieldEncoding, MemoBlockNumbers) {
  std::vector<uint8_t> record(61, '#');
  ASSERT_TRUE(encodeField(kDesc, 17, record));
  EXPECT_EQ(fieldText(kDesc, record), "        17");
  EXPECT_EQ(decodeField(kDesc, record), rt::Value(17));
  ASSERT_TRUE(encodeField(kDesc, 0, record));
  EXPECT_EQ(fieldText(kDesc, record), std::string(10, ' '));
  EXPECT_EQ(decodeField(kDesc, record), rt::Value(0));
  EXPECT_EQ(encodeField(kDesc, -1, record).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(encodeField(kDesc, 1.5, record).code(), StatusCode::kInvalidArgument);
}

// Text longer than the field is cut at the width. Its bytes are copied unchanged, and an empty
// text becomes all blanks.
TEST(FieldEncoding, TextIsCutOrPaddedWithoutTranslation) {
  FieldDescriptor f = fieldOf("C", 'C', 4, 0, 1);
  std::vector<uint8_t> record(5, '#');
  ASSERT_TRUE(encodeField(f, "\xD1u\xF1o!", record));  // Windows-1252 bytes stay as they are
  EXPECT_EQ(fieldText(f, record), "\xD1u\xF1o");
  ASSERT_TRUE(encodeField(f, "", record));
  EXPECT_EQ(fieldText(f, record), "    ");
}

TEST(FieldEncoding, WrongTypesAreRefusedAndChangeNothing) {
  std::vector<uint8_t> record(257, '#');
  // A nil value is refused for a date field, and a memo field takes a block number, not text.
  const std::pair<const FieldDescriptor&, rt::Value> cases[] = {
      {kNumero, "7"}, {kQue, 7}, {kFecha, "20250301"}, {kFecha, rt::Value()}, {kDesc, "text"}};
  for (const auto& [field, value] : cases) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(encodeField(field, value, record).code(), StatusCode::kInvalidArgument);
  }
  // None of the five refusals may have written into the record.
  EXPECT_EQ(record, std::vector<uint8_t>(257, '#'));
  // A field beyond the record buffer is refused rather than written past it.
  std::vector<uint8_t> shortRecord(20, ' ');
  // QUE at 127 lies past the end of the 20-byte buffer, so encoding is refused and decoding gives
  // nil.
  EXPECT_EQ(encodeField(kQue, "LUZ", shortRecord).code(), StatusCode::kInvalidArgument);
  EXPECT_TRUE(decodeField(kQue, shortRecord).isNil());
}

TEST(FieldDecoding, BlanksAndDamagedBytesReadAsBlankValues) {
  struct Case {
    const FieldDescriptor& field;
    std::string stored;
    rt::Value value;
  };
  // Blank numeric and memo fields read as 0, and blank or impossible dates such as month 13 read
  // as an empty date. The overflow text "***.**" reads as 0.
  const Case cases[] = {
      {kNumero, std::string(15, ' '), 0}, {kIngreso, "        -12.50 ", -12.5},
      {kIngreso, "      ***.**   ", 0},   {kFecha, std::string(8, ' '), rt::Date{}},
      {kFecha, "20251399", rt::Date{}},   {kDesc, std::string(10, ' '), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.name + " '" + c.stored + "'");
    std::vector<uint8_t> record(257, ' ');
    std::copy(c.stored.begin(), c.stored.end(), record.begin() + c.field.offset);
    EXPECT_EQ(decodeField(c.field, record), c.value);
  }
}

// Texts that other programs write into a numeric field: the field reads the number that its
// index key holds, so a seek of the value read finds the record.
TEST(FieldDecoding, NumberTextReadsAsItsKey) {
  // A leading or left-aligned "+" is accepted. Parsing stops at the first character that isn't
  // part of a plain decimal, so "12x" reads 12 and "1e3" reads 1. Texts without digits, "+-5",
  // "nan" and "inf" read 0.
  const std::pair<std::string, double> cases[] = {
      {"              5", 5},    {"             +5", 5}, {"+5             ", 5},
      {"            12x", 12},   {"            1e3", 1}, {"          -12.5", -12.5},
      {"            -.5", -0.5}, {"             5.", 5}, {"      ***.**   ", 0},
      {"            nan", 0},    {"            inf", 0}, {"              -", 0},
      {"           +-5 ", 0},    {"             -0", 0}, {std::string(15, ' '), 0},
  };
  for (const auto& [stored, number] : cases) {
    SCOPED_TRACE("'" + stored + "'");
    std::vector<uint8_t> record(257, ' ');
    std::copy(stored.begin(), stored.end(), record.begin() + kNumero.offset);
    const rt::Value value = decodeField(kNumero, record);
    EXPECT_EQ(value, rt::Value(number));
    // Both the key built from the record and the key built from the decoded number must equal
    // numericKey(number), which is why a seek with the value read finds the record.
    EXPECT_EQ(tables::keyOfRecord(kNumero, record), tables::numericKey(number));
    EXPECT_EQ(tables::keyOfRecord(kNumero, record), tables::numericKey(value.number()));
  }
}

// An independent reader sees the created table and one record encoded by hand the same way.
TEST(CreateTable, IndependentReaderAgrees) {
  // Skipped unless python3 with the dbfread module is installed.
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-dbfread is not installed";
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  ASSERT_TRUE(createTable("DIARIO.DBF", kJournalRows));
  {
    auto f = osFileSystem().open("DIARIO.DBF", OpenMode::kExclusive);
    ASSERT_TRUE(f);
    auto header = readDbfHeader(**f);
    ASSERT_TRUE(header);
    std::vector<uint8_t> record(header->recordLength, ' ');
    ASSERT_TRUE(encodeField(*header->field("NUMERO"), 7, record));
    ASSERT_TRUE(encodeField(*header->field("FECHA"), rt::dateFromYmd(2025, 3, 1), record));
    ASSERT_TRUE(encodeField(*header->field("PROXIMO"), 30, record));
    ASSERT_TRUE(encodeField(*header->field("QUE"), "LUZ", record));
    ASSERT_TRUE(encodeField(*header->field("INGRESO"), 0, record));
    ASSERT_TRUE(encodeField(*header->field("EGRESO"), 1234.5, record));
    ASSERT_TRUE((*f)->writeAt(header->headerLength, record));
    // The count is raised to 1 and the header rewritten, so the outside reader sees the
    // hand-encoded record.
    header->recordCount = 1;
    ASSERT_TRUE((*f)->writeAt(0, encodeDbfHeader(*header)));
  }
  ASSERT_EQ(std::system("/usr/bin/python3 -c 'import dbfread\n"
                        "for r in dbfread.DBF(\"DIARIO.DBF\"):\n"
                        "  print(r[\"NUMERO\"], r[\"FECHA\"], r[\"PROXIMO\"], "
                        "repr(r[\"QUE\"]), r[\"INGRESO\"], r[\"EGRESO\"])' > out.txt"),
            0);
  // dbfread prints the date in ISO form and the numbers with decimals as floats, so INGRESO 0
  // shows as 0.0.
  EXPECT_EQ(readWholeFile("out.txt"), "7 2025-03-01 30 'LUZ' 0.0 1234.5\n");
}

}  // namespace
}  // namespace tables
