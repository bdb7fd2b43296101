// Independent readers read the texts this engine stores: a help table written out by hand
// (version 0xF5, NOMBREPRO C 50, DESC M 10) beside a memo file filled through MemoFile.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tables/internal/memo.h"

namespace tables {
namespace {

using testing_support::ScopedTempDir;
using testing_support::writeWholeFile;

std::string le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

std::string descriptor(const std::string& name, char type, uint8_t width) {
  std::string d = name + std::string(11 - name.size(), '\0');  // name, zero padded to 11
  d += type;
  d += std::string(4, '\0');
  d += static_cast<char>(width);
  d += std::string(15, '\0');  // decimals 0, flags 0, 13 reserved
  return d;
}

// The memo field: the first block in decimal, right-aligned in 10 bytes; blanks when empty.
std::string memoField(uint32_t block) {
  if (block == 0) return std::string(10, ' ');
  std::string digits = std::to_string(block);
  return std::string(10 - digits.size(), ' ') + digits;
}

std::string helpTable(const std::vector<std::pair<std::string, uint32_t>>& records) {
  std::string t;
  t += '\xF5';          // version: memo fields in an FPT file
  t += "\x7C\x0C\x0E";  // last write 14 December 2024
  t += le(static_cast<uint32_t>(records.size()), 4);
  t += le(98, 2) + le(61, 2);  // header length 32 + 2 * 32 + 2, record length 1 + 50 + 10
  t += std::string(20, '\0');
  t += descriptor("NOMBREPRO", 'C', 50) + descriptor("DESC", 'M', 10);
  t += std::string("\x0D\x00", 2);
  for (const auto& [key, block] : records) {
    t += ' ' + key + std::string(50 - key.size(), ' ') + memoField(block);
  }
  return t + '\x1A';
}

std::string hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(MemoReaders, DbfreadAndPgdbfReadStoredTexts) {
  EXPECT_EQ(memoField(16), "        16");
  ScopedTempDir dir;
  const std::string memoPath = dir.file("AYUDA.fpt");
  auto header = newMemoHeader();
  writeWholeFile(memoPath, std::string(header.begin(), header.end()));
  auto opened = MemoFile::open(memoPath, OpenMode::kShared);
  ASSERT_TRUE(opened);
  MemoFile& memo = **opened;

  // Windows-1252: a with acute, n with tilde, the euro sign; line breaks as the edit box keeps
  // them.
  const std::string main = "Ayuda del men\xFA principal.\r\nA\xF1o, \x80 y m\xE1s.";
  const std::string diario = std::string(57, 'd');  // two blocks
  std::string largo;
  for (int i = 0; i < 3000; ++i) largo += static_cast<char>('A' + i % 26);

  uint32_t largoBlock = *memo.store(0, std::string(500, 'x'));
  uint32_t mainBlock = *memo.store(0, main);
  uint32_t diarioBlock = *memo.store(0, diario);
  largoBlock = *memo.store(largoBlock, largo);  // the old run goes into the free-run list
  ASSERT_TRUE(memo.sync());

  writeWholeFile(dir.file("AYUDA.DBF"), helpTable({{"(b)MAIN", mainBlock},
                                                   {"(b)DIARIO", diarioBlock},
                                                   {"(b)VACIO", 0},
                                                   {"(b)LARGO", largoBlock}}));
  const std::string script =
      "import dbfread, sys\n"
      "for r in dbfread.DBF(sys.argv[1], encoding='cp1252'):\n"
      "    d = r['DESC'] or ''\n"
      "    print(r['NOMBREPRO'].rstrip() + ' ' + d.encode('cp1252').hex())\n";
  std::string output =
      run("/usr/bin/python3 -c \"" + script + "\" " + dir.file("AYUDA.DBF") + " 2>&1");
  EXPECT_EQ(output, "(b)MAIN " + hex(main) + "\n(b)DIARIO " + hex(diario) + "\n(b)VACIO \n" +
                        "(b)LARGO " + hex(largo) + "\n");

  // pgdbf prints the rows as COPY lines: the key without its blanks, a tab, the text.
  std::string sql = run("pgdbf -CDT -m " + memoPath + " " + dir.file("AYUDA.DBF") + " 2>&1");
  EXPECT_NE(sql.find("(b)DIARIO\t" + diario + "\n"), std::string::npos) << sql;
  EXPECT_NE(sql.find("(b)LARGO\t" + largo + "\n"), std::string::npos) << sql;
}

}  // namespace
}  // namespace tables
