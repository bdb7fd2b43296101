/*
 * Tests the error-text builder, the HTML error log writer and reportError. errorText and
 * appendErrorLog are checked against whole expected outputs, byte for byte, CR LF included. The
 * fixture gives each test an empty temporary directory holding no log yet, so the first append in
 * a test always creates the file. The last test runs reportError inside procedure frames to check
 * the "Called from" lines it collects and what it logs.
 */
#include "runtime/errorlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/callstack.h"

namespace rt {
namespace {

namespace fs = std::filesystem;

// The head of a new log, written out by hand: title "Errorlog File", the style block, <BODY>,
// the centred heading and a horizontal rule, every line ended by CR LF.
const char kHead[] =
    "<HTML>\r\n"
    "<HEAD>\r\n"
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">\r\n"
    "<TITLE>Errorlog File</TITLE>\r\n"
    "<STYLE>\r\n"
    "body { font-family: Arial, Helvetica, sans-serif; font-size: 10pt; }\r\n"
    "h1 { font-size: 16pt; }\r\n"
    ".updated { font-weight: bold; color: #800000; }\r\n"
    "</STYLE>\r\n"
    "</HEAD>\r\n"
    "<BODY>\r\n"
    "<H1 ALIGN=\"center\">Errorlog File</H1>\r\n"
    "<HR>\r\n";

// One entry: the dated line (no blank after "Date:", two before "Time: "), the error text closed
// by </p>, each "Called from" line with its own CR LF before "<BR>", and the closing rule.
const char kEntry1[] =
    "<p class=\"updated\">Date:14-12-2024  Time: 09:05:07<BR>\r\n"
    "Error DBFCDX/1001  Open error: Bases\\Diario.dbf (DOS Error 2)</p><BR>\r\n"
    "Called from ABRIRTABLAS(12)\r\n<BR>\r\n"
    "Called from (b)DIARIO(340)\r\n<BR>\r\n"
    "Called from MAIN(7)\r\n<BR>\r\n"
    "<HR>\r\n";

const char kEntry2[] =
    "<p class=\"updated\">Date:01-01-2025  Time: 23:59:59<BR>\r\n"
    "Warning ???"
    "/???  Aviso   </p><BR>\r\n"
    "<HR>\r\n";

// Each test gets its own directory, so logs from earlier tests never leak in.
class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer; an
    // ASSERT here ends the test before any path is used.
    std::string pattern = (fs::temp_directory_path() / "errorlog_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Only the path is made; the file does not exist until the first append.
    log_ = (dir_ / kErrorLogName).string();
  }
  // remove_all also deletes every log and subdirectory a test created.
  void TearDown() override { fs::remove_all(dir_); }

  std::string readLog() const {
    // Binary mode keeps the CR LF pairs as written, so the comparisons see the real bytes.
    std::ifstream in(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  std::string log_;
};

// Severity is left at its default; the tests below expect that default to print as "Error". With a
// file name set and osCode 2, the text ends "Bases\Diario.dbf (DOS Error 2)".
ErrorRecord openFailure() {
  ErrorRecord record;
  record.kind = ErrorKind::kOpenFailure;
  record.subsystem = "DBFCDX";
  record.subcode = 1001;
  record.description = "Open error";
  record.fileName = "Bases\\Diario.dbf";
  record.operation = "DBUSEAREA";
  record.osCode = 2;
  return record;
}

TEST(ErrorText, IsBuiltFieldByField) {
  struct Case {
    int severity;
    const char* subsystem;
    int subcode;
    const char* description;
    const char* fileName;
    const char* operation;
    int osCode;
    const char* text;
  } cases[] = {
      {2, "DBFCDX", 1001, "Open error", "Bases\\Diario.dbf", "DBUSEAREA", 32,
       "Error DBFCDX/1001  Open error: Bases\\Diario.dbf (DOS Error 32)"},
      {2, "DBFCDX", 1001, "Open error", "", "DBUSEAREA", 0,
       "Error DBFCDX/1001  Open error: DBUSEAREA"},
      {1, "", 0, "Aviso", "", "", 0,
       "Warning ???"
       "/???  Aviso"},
      {0, "KIT", 0, "Sin control", "", "SetValue", 0, "Warning KIT/???  Sin control: SetValue"},
      {3, "", 1340, "Divisi\xF3n por cero", "", "/", 5,
       "Error ???"
       "/1340  Divisi\xF3n por cero: / (DOS Error 5)"},
      {2, "BASE", 1003, "", "", "", 0, "Error BASE/1003  "},
  };
  for (const Case& c : cases) {
    // Labels a failing case with the text it expected.
    SCOPED_TRACE(c.text);
    ErrorRecord record;
    record.severity = c.severity;
    record.subsystem = c.subsystem;
    record.subcode = c.subcode;
    record.description = c.description;
    record.fileName = c.fileName;
    record.operation = c.operation;
    record.osCode = c.osCode;
    EXPECT_EQ(errorText(record), c.text);
  }
}

// The first append writes kHead and then the entry. The second append finds the file and adds only
// its own entry.
TEST_F(ErrorLogTest, ANewLogGetsItsHeadAndLaterEntriesGoAtItsEnd) {
  std::vector<std::string> calledFrom = {"Called from ABRIRTABLAS(12)",
                                         "Called from (b)DIARIO(340)", "Called from MAIN(7)"};
  // The date prints as day-month-year and each time field as two zero-padded digits, giving
  // "Date:14-12-2024  Time: 09:05:07".
  ASSERT_TRUE(appendErrorLog(log_, errorText(openFailure()), calledFrom, dateFromYmd(2024, 12, 14),
                             {9, 5, 7}));
  EXPECT_EQ(readLog(), std::string(kHead) + kEntry1);
  // Blanks inside a line stay; only those at its very end would go.
  ASSERT_TRUE(appendErrorLog(log_,
                             "Warning ???"
                             "/???  Aviso   ",
                             {}, dateFromYmd(2025, 1, 1), {23, 59, 59}));
  EXPECT_EQ(readLog(), std::string(kHead) + kEntry1 + kEntry2);
}

// A file that already exists gets no head, even when it holds no HTML.
TEST_F(ErrorLogTest, AnExistingLogIsAppendedAsItStands) {
  { std::ofstream(log_, std::ios::binary) << "older content"; }
  ASSERT_TRUE(appendErrorLog(log_,
                             "Warning ???"
                             "/???  Aviso   ",
                             {}, dateFromYmd(2025, 1, 1), {23, 59, 59}));
  EXPECT_EQ(readLog(), std::string("older content") + kEntry2);
}

// The five HTML-special characters become entities, both in the error text and in the call lines.
// The markup the writer adds itself is not escaped.
TEST_F(ErrorLogTest, TextsFromTheErrorAreEscaped) {
  ErrorRecord record = openFailure();
  record.fileName = "a<b>&\"c'";
  ASSERT_TRUE(appendErrorLog(log_, errorText(record), {"Called from <X>&(1)"},
                             dateFromYmd(2024, 12, 14), {9, 5, 7}));
  EXPECT_EQ(
      readLog(),
      std::string(kHead) +
          "<p class=\"updated\">Date:14-12-2024  Time: 09:05:07<BR>\r\n"
          "Error DBFCDX/1001  Open error: a&lt;b&gt;&amp;&quot;c&#39; (DOS Error 2)</p><BR>\r\n"
          "Called from &lt;X&gt;&amp;(1)\r\n<BR>\r\n"
          "<HR>\r\n");
}

// A failed open returns false. The missing parent directory is not created, and a path that names
// a directory fails too.
TEST_F(ErrorLogTest, ALogThatCannotBeOpenedIsSkipped) {
  EXPECT_FALSE(appendErrorLog((dir_ / "missing" / kErrorLogName).string(), "Error", {},
                              dateFromYmd(2024, 12, 14), {0, 0, 0}));
  EXPECT_FALSE(appendErrorLog(dir_.string(), "Error", {}, dateFromYmd(2024, 12, 14), {0, 0, 0}));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A sharing violation that can default is quiet: no report is returned and no log file appears.
TEST_F(ErrorLogTest, ReportLogsOnlyWhatIsNotQuiet) {
  ErrorRecord quiet = openFailure();
  quiet.osCode = kSharingViolation;
  quiet.canDefault = true;
  EXPECT_FALSE(reportError(quiet, log_).has_value());
  EXPECT_FALSE(fs::exists(log_));

  std::optional<ErrorReport> report;
  {
    // The expected line is that of the next statement, where the frame is declared.
    int mainLine = __LINE__ + 1;
    ProcedureFrame main("MAIN");
    int blockLine = __LINE__ + 1;
    ProcedureFrame block(actionBlockName("MAIN"));
    // The call lines come innermost first: the action block, then MAIN.
    report = reportError(openFailure(), log_);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->calledFrom,
              (std::vector<std::string>{"Called from (b)MAIN(" + std::to_string(blockLine) + ")",
                                        "Called from MAIN(" + std::to_string(mainLine) + ")"}));
  }
  // Checked after both frames have closed, so the report keeps its own texts.
  EXPECT_EQ(report->text, "Error DBFCDX/1001  Open error: Bases\\Diario.dbf (DOS Error 2)");
  // boxText is the error text, a blank line, then each call line on its own line.
  EXPECT_EQ(report->boxText(),
            report->text + "\n\n" + report->calledFrom[0] + "\n" + report->calledFrom[1]);
  std::string log = readLog();
  EXPECT_TRUE(log.starts_with(kHead));
  EXPECT_NE(log.find(report->text + "</p><BR>\r\n" + report->calledFrom[0] + "\r\n<BR>\r\n"),
            std::string::npos);
  // The entry is stamped with the current date, so only the date part is matched.
  EXPECT_NE(log.find("Date:" + formatDate(today())), std::string::npos);
}

}  // namespace
}  // namespace rt
