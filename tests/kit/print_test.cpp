// The print system: pages recorded as enhanced metafiles (read back byte by byte here, and by
// emf2svg as an independent reader), the preview's navigation, PDF and image saving (checked with
// poppler's tools), the printer chooser, the set-up errors, and printing to a real CUPS queue.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>

#include "kit/internal/print_internal.h"
#include "kit/internal/qt_bridge.h"
#include "kit/internal/qt_text.h"
#include "kit/kit.h"
#include "kit/print/emf_page.h"
#include "kit/print/print_system.h"
#include "runtime/date.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "support/fault_file_system.h"
#include "support/fixed_clock.h"
#include "tables/file.h"

namespace kp = kit::print;

namespace {

// ---- A reader of the few records the tests look at, written from the EMF record layouts -------

uint32_t u32(const std::string& b, size_t off) {
  if (off + 4 > b.size()) throw std::runtime_error("read past the end");
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + off);
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
int32_t i32(const std::string& b, size_t off) { return static_cast<int32_t>(u32(b, off)); }
std::u16string utf16(const std::string& b, size_t off, size_t n) {
  if (off + 2 * n > b.size()) throw std::runtime_error("read past the end");
  std::u16string s;
  for (size_t i = 0; i < n; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + off + 2 * i);
    s.push_back(static_cast<char16_t>(p[0] | p[1] << 8));
  }
  return s;
}

struct Record {
  uint32_t type;
  std::string bytes;  // the whole record
};

std::vector<Record> records(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Record> out;
  for (size_t off = 0; off < b.size();) {
    const uint32_t size = u32(b, off + 4);  // type at +0, size at +4
    if (size < 8 || off + size > b.size()) throw std::runtime_error("bad record size");
    out.push_back({u32(b, off), b.substr(off, size)});
    off += size;
  }
  return out;
}

constexpr uint32_t kHeader = 1, kEof = 14, kSetTextColor = 24, kSetBkMode = 18, kSetTextAlign = 22,
                   kSelectObject = 37, kCreateFont = 82, kTextOutW = 84;

struct SeenText {
  int32_t x, y;
  std::u16string text;
  std::u16string face;
  int32_t height, weight;
  uint32_t colorRef;
};

// Plays the records: the font selected and the colour set apply to the texts that follow.
std::vector<SeenText> texts(const std::vector<Record>& recs) {
  std::map<uint32_t, std::tuple<std::u16string, int32_t, int32_t>> fonts;
  std::tuple<std::u16string, int32_t, int32_t> font;
  uint32_t color = 0;
  std::vector<SeenText> out;
  for (const Record& r : recs) {
    const std::string& b = r.bytes;
    if (r.type == kCreateFont) {
      // ihFont +8; LOGFONT +12: lfHeight +12, lfWeight +28, lfFaceName +40 (32 UTF-16 units)
      std::u16string face = utf16(b, 40, 32);
      face.resize(face.find(u'\0'));
      fonts[u32(b, 8)] = {face, i32(b, 12), i32(b, 28)};
    } else if (r.type == kSelectObject) {
      font = fonts.at(u32(b, 8));
    } else if (r.type == kSetTextColor) {
      color = u32(b, 8);
    } else if (r.type == kTextOutW) {
      // rclBounds +8, iGraphicsMode +24, ex/eyScale +28/+32, EMRTEXT +36: ptlReference +36/+40,
      // nChars +44, offString +48 (from the record's start), fOptions +52
      out.push_back({i32(b, 36), i32(b, 40), utf16(b, u32(b, 48), u32(b, 44)), std::get<0>(font),
                     std::get<1>(font), std::get<2>(font), color});
    }
  }
  return out;
}

std::string slurp(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll().toStdString();
}

// Runs a program to its end; its standard output, or "" with a failure when it did not succeed.
std::string run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
    return {};
  }
  return p.readAllStandardOutput().toStdString();
}

bool cupsRunning() {
  QProcess p;
  p.start("lpstat", {"-r"});
  return p.waitForFinished(5000) && p.readAllStandardOutput().contains("is running");
}

bool hasQueue(const char* name) {
  return cupsRunning() && !QPrinterInfo::printerInfo(name).isNull();
}

// The jobs the scheduler holds or held for the queue.
int jobCount(const QString& queue) {
  QProcess p;
  p.start("lpstat", {"-W", "all", "-o", queue});
  p.waitForFinished(10000);
  return static_cast<int>(p.readAllStandardOutput().count('\n'));
}

const kp::TextStyle kCourier{"Courier New", 10};

// The job file that the capture backend kept for a job holding the token, once the scheduler has
// passed it on; empty when none came within half a minute.
QString capturedJob(const QStringList& before, const std::string& token) {
  const QDir capture("/tmp/tallomir-capture");
  for (int i = 0; i < 300; ++i) {
    for (const QString& f : capture.entryList({"job-*.pdf"})) {
      if (before.contains(f)) continue;
      // Other jobs may be damaged ones: only the text of this one matters.
      QProcess p;
      p.start("pdftotext", {"-layout", capture.filePath(f), "-"});
      if (p.waitForFinished(60000) && p.readAllStandardOutput().contains(token.c_str())) return f;
    }
    QThread::msleep(100);
  }
  return {};
}

// A tmpfs of the given size on a new folder for the test's life. Where this machine does not let
// a test mount one, mounted() is false and why() says so.
class SmallDisk {
 public:
  SmallDisk(const QString& folder, const QString& size) : folder_(folder) {
    if (::geteuid() != 0) {
      why_ = "mounting a small file system needs root";
      return;
    }
    QDir().mkpath(folder);
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder}) != 0) {
      why_ = "this machine does not let a test mount a file system";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) QProcess::execute("umount", {folder_});
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool makeReadOnly() { return QProcess::execute("mount", {"-o", "remount,ro", folder_}) == 0; }
  // Fills the disk with one file until no more than `leave` bytes are free.
  void fillLeaving(qint64 leave) {
    struct statvfs fs;
    ASSERT_EQ(::statvfs(QFile::encodeName(folder_).constData(), &fs), 0);
    const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    QFile filler(QDir(folder_).filePath("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    for (qint64 written = 0; written + leave < free; written += block.size())
      if (filler.write(block) != block.size() || !filler.flush()) break;
  }

 private:
  QString folder_;
  bool mounted_ = false;
  std::string why_;
};

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
    kit::setMessageHook([this](const kit::MessageShown& m) {
      if (m.kind == kit::MessageKind::kYesNo) {
        questions_.push_back(m.title + "|" + m.text);
        if (!answer_) ADD_FAILURE() << "unexpected question: " << m.text;
        return answer_.value_or(false);
      }
      EXPECT_EQ(m.kind, kit::MessageKind::kStop);
      messages_.push_back(m.title + "|" + m.text);
      return true;
    });
    kp::setPreview(true);
  }
  void TearDown() override {
    kp::setPreviewHook({});
    kp::setPrinterChooserHook({});
    kp::setFileDialogHook({});
    kit::setMessageHook({});
  }

  // The report's shape: several lines per page, 3 mm apart, from 23 mm down, at 20 mm.
  void recordDocument(int pages, const std::string& tag = "DIARIO") {
    ASSERT_TRUE(kp::startDoc());
    recordPages(pages, tag);
  }
  void recordPages(int pages, const std::string& tag = "DIARIO") {
    for (int p = 1; p <= pages; ++p) {
      kp::startPage();
      kp::printText(23, 20, "Fecha:   15-12-2026", kCourier);
      kp::printText(26, 20, "D I A R I O ", kCourier);
      kp::printText(29, 20, tag + " p\xE1gina " + std::to_string(p), kCourier);  // "á"
      kp::endPage();
    }
  }

  QStringList pageFilesOnDisk() const {
    return QDir(tmp_.path()).entryList({"*.Emf"}, QDir::Files, QDir::Name);
  }

  QTemporaryDir tmp_;
  std::vector<std::string> messages_;
  std::vector<std::string> questions_;
  std::optional<bool> answer_;  // to a question; none expected while unset
};

TEST_F(PrintTest, CourierNewResolvesToAMetricCompatibleMonospacedFont) {
  const QFontInfo info(QFont("Courier New", 10));
  EXPECT_EQ(info.family().toStdString(), "Liberation Mono");
  EXPECT_TRUE(info.fixedPitch());
}

TEST_F(PrintTest, RecordsTextsFontsAndPositionsAsEnhancedMetafileRecords) {
  ASSERT_TRUE(kp::startDoc());
  kp::startPage();
  kp::printText(23, 20, "N\xFAmero   Fecha", kCourier);  // Windows-1252 "ú"
  kp::TextStyle bold{"Arial", 12, true, false, false, false, 0xCC0000};
  kp::printText(30.5, 40.25, "Total \x80", bold);  // 0x80 is the euro sign
  kp::endPage();
  kp::startPage();
  kp::printText(278, 20, "----", kCourier);
  kp::endPage();

  std::vector<std::vector<Record>> pages;
  kp::setPreviewHook([&](kp::Preview& p) {
    for (const std::string& f : p.pageFiles()) pages.push_back(records(f));
    p.close();
  });
  kp::endDoc();
  ASSERT_EQ(pages.size(), 2u);

  const std::vector<Record>& first = pages[0];
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(first.front().type, kHeader);
  EXPECT_EQ(first.back().type, kEof);
  const std::string& h = first.front().bytes;
  // rclFrame +24..+39 in 0.01 mm: the A4 paper; dSignature +40 " EMF"; szlDevice +72,
  // szlMillimeters +80: one pixel per 0.01 mm.
  EXPECT_EQ(i32(h, 24), 0);
  EXPECT_EQ(i32(h, 28), 0);
  EXPECT_EQ(i32(h, 32), 21000);
  EXPECT_EQ(i32(h, 36), 29700);
  EXPECT_EQ(u32(h, 40), 0x464D4520u);
  EXPECT_EQ(i32(h, 72), 21000);
  EXPECT_EQ(i32(h, 76), 29700);
  EXPECT_EQ(i32(h, 80), 210);
  EXPECT_EQ(i32(h, 84), 297);
  // nBytes +48 and nRecords +52 describe the whole file.
  size_t total = 0;
  for (const Record& r : first) total += r.bytes.size();
  EXPECT_EQ(u32(h, 48), total);
  EXPECT_EQ(u32(h, 52), first.size());
  // rclBounds +8: the drawn texts lie within the paper, the first starting at 20 mm, 23 mm.
  EXPECT_EQ(i32(h, 8), 2000);
  EXPECT_EQ(i32(h, 12), 2300);

  bool transparent = false, topLeft = false;
  for (const Record& r : first) {
    if (r.type == kSetBkMode) transparent = u32(r.bytes, 8) == 1;
    if (r.type == kSetTextAlign) topLeft = u32(r.bytes, 8) == 0;
  }
  EXPECT_TRUE(transparent);
  EXPECT_TRUE(topLeft);

  const std::vector<SeenText> t = texts(first);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].x, 2000);
  EXPECT_EQ(t[0].y, 2300);
  EXPECT_EQ(t[0].text, u"N\u00FAmero   Fecha");
  EXPECT_EQ(t[0].face, u"Courier New");
  EXPECT_EQ(t[0].height, -353);  // 10 pt = 3.53 mm, as a character height
  EXPECT_EQ(t[0].weight, 400);
  EXPECT_EQ(t[0].colorRef, 0u);
  EXPECT_EQ(t[1].x, 4025);
  EXPECT_EQ(t[1].y, 3050);
  EXPECT_EQ(t[1].text, u"Total \u20AC");
  EXPECT_EQ(t[1].face, u"Arial");
  EXPECT_EQ(t[1].height, -423);
  EXPECT_EQ(t[1].weight, 700);
  EXPECT_EQ(t[1].colorRef, 0x0000CCu);  // COLORREF holds red in its low byte

  const std::vector<SeenText> t2 = texts(pages[1]);
  ASSERT_EQ(t2.size(), 1u);
  EXPECT_EQ(t2[0].y, 27800);
}

TEST_F(PrintTest, MonospacedAdvancesAddUpWithoutDrift) {
  recordDocument(1);
  kp::EmfPage page;
  kp::setPreviewHook([&](kp::Preview& p) {
    std::string error;
    EXPECT_TRUE(kp::readEmfPage(p.pageFiles().at(0), &page, &error)) << error;
    p.close();
  });
  kp::endDoc();
  ASSERT_EQ(page.texts.size(), 3u);
  const kp::EmfText& line = page.texts[0];
  ASSERT_EQ(line.dx.size(), line.text.size());
  // Liberation Mono advances 1229/2048 em: 19 characters of 3.53 mm ems are 40.25 mm wide, and
  // the rounding of each advance does not add up.
  int64_t width = 0;
  for (uint32_t d : line.dx) width += d;
  EXPECT_NEAR(width, 19 * 1229 / 2048.0 * 353, 1.0);
}

TEST_F(PrintTest, PageFilesAreNamedInOrderAndDeletedWhenThePreviewCloses) {
  for (bool byWindowManager : {false, true}) {
    SCOPED_TRACE(byWindowManager ? "closed by the window manager" : "closed by its button");
    recordDocument(3);
    QStringList seen;
    int pagesShown = 0;
    std::vector<int> visited;
    kp::setPreviewHook([&](kp::Preview& p) {
      seen = pageFilesOnDisk();
      pagesShown = p.pageCount();
      visited.push_back(p.currentPage());
      p.last();
      visited.push_back(p.currentPage());
      p.next();  // stays on the last page
      visited.push_back(p.currentPage());
      p.previous();
      visited.push_back(p.currentPage());
      p.first();
      visited.push_back(p.currentPage());
      p.zoomIn();
      EXPECT_GT(p.zoom(), 1.0);
      if (byWindowManager)
        p.closeByWindowManager();
      else
        p.close();
    });
    kp::endDoc();
    EXPECT_EQ(pagesShown, 3);
    EXPECT_EQ(visited, (std::vector<int>{1, 3, 3, 2, 1}));
    ASSERT_EQ(seen.size(), 3);
    const QRegularExpression name("^(\\d{17})_print_preview_(\\d{4})\\.Emf$");
    for (int i = 0; i < 3; ++i) {
      const auto m = name.match(seen[i]);
      ASSERT_TRUE(m.hasMatch()) << seen[i].toStdString();
      EXPECT_EQ(m.captured(2).toInt(), i + 1);
      EXPECT_EQ(m.captured(1), name.match(seen[0]).captured(1));
    }
    EXPECT_TRUE(pageFilesOnDisk().isEmpty());
  }
}

TEST_F(PrintTest, EmptyDocumentShowsAPreviewWithoutPagesAndLeavesNoFile) {
  ASSERT_TRUE(kp::startDoc());
  int count = -1, current = -1;
  kp::setPreviewHook([&](kp::Preview& p) {
    count = p.pageCount();
    current = p.currentPage();
    EXPECT_FALSE(p.savePdf());
    p.close();
  });
  kp::endDoc();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(current, 0);
  EXPECT_TRUE(pageFilesOnDisk().isEmpty());
}

TEST_F(PrintTest, ANewDocumentDiscardsTheFilesOfOneNeverEnded) {
  recordDocument(2);
  EXPECT_EQ(pageFilesOnDisk().size(), 2);
  recordDocument(1, "SEGUNDO");
  EXPECT_EQ(pageFilesOnDisk().size(), 1);
  kp::setPreviewHook([](kp::Preview& p) { p.close(); });
  kp::endDoc();
  EXPECT_TRUE(pageFilesOnDisk().isEmpty());
}

TEST_F(PrintTest, DamagedPageFilesGiveAnErrorNotACrash) {
  recordDocument(1);
  std::string good;
  kp::setPreviewHook([&](kp::Preview& p) {
    good = slurp(QString::fromStdString(p.pageFiles().at(0)));
    p.close();
  });
  kp::endDoc();
  ASSERT_GT(good.size(), 100u);
  const std::string path = tmp_.filePath("damaged.Emf").toStdString();
  auto check = [&](const std::string& bytes, bool expectOk) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    kp::EmfPage page;
    std::string error;
    EXPECT_EQ(kp::readEmfPage(path, &page, &error), expectOk) << error;
    if (!expectOk) {
      EXPECT_NE(error.find("damaged.Emf"), std::string::npos) << error;
    }
  };
  check(good, true);
  for (size_t n = 0; n < good.size(); n += 4) {
    SCOPED_TRACE(n);
    check(good.substr(0, n), false);  // every shorter file lacks at least its end record
  }
  // Any damaged byte gives an error or a page, never a read outside the file (ASan builds).
  for (size_t i = 0; i < good.size(); ++i) {
    std::string damaged = good;
    damaged[i] = static_cast<char>(damaged[i] ^ 0xFF);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    kp::EmfPage page;
    std::string error;
    kp::readEmfPage(path, &page, &error);
  }
  std::string bigSize = good;
  bigSize[4] = '\xFF';  // header size beyond the file
  check(bigSize, false);
  std::string notEmf = good;
  notEmf[0] = 2;
  check(notEmf, false);
}

TEST_F(PrintTest, Emf2SvgReadsTheTextsAtTheirPositions) {
  recordDocument(1);
  const QString copy = tmp_.filePath("page.emf.keep");
  kp::setPreviewHook([&](kp::Preview& p) {
    QFile::copy(QString::fromStdString(p.pageFiles().at(0)), copy);
    p.close();
  });
  kp::endDoc();
  const QString svg = tmp_.filePath("page.svg");
  run("emf2svg-conv", {"-i", copy, "-o", svg});
  const QString content = QString::fromStdString(slurp(svg));
  // One <text> per text record; collect each one's position and content.
  const QRegularExpression re(
      "<text[^>]*\\bx=\"([-0-9.]+)\"[^>]*\\by=\"([-0-9.]+)\"[^>]*>(.*?)</text>",
      QRegularExpression::DotMatchesEverythingOption);
  std::vector<std::tuple<double, double, QString>> found;
  for (auto it = re.globalMatch(content); it.hasNext();) {
    const auto m = it.next();
    QString body = m.captured(3);
    body.replace("<![CDATA[", "").replace("]]>", "").remove(QRegularExpression("<[^>]*>"));
    found.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble(), body);
  }
  ASSERT_EQ(found.size(), 3u) << content.left(2000).toStdString();
  EXPECT_TRUE(std::get<2>(found[0]).contains("Fecha:"));
  EXPECT_TRUE(std::get<2>(found[1]).contains("D I A R I O"));
  EXPECT_TRUE(std::get<2>(found[2]).contains(QString::fromUtf8("página 1")));
  // The SVG keeps the page's units (0.01 mm): the lines stand at 20 mm, their tops at 23, 26 and
  // 29 mm, and emf2svg puts each baseline 0.9 of the font size below its top.
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_NEAR(std::get<0>(found[i]), 2000, 0.01) << i;
    EXPECT_NEAR(std::get<1>(found[i]), 2300 + 300 * i + 0.9 * 353, 0.01) << i;
  }
}

TEST_F(PrintTest, SavesThePagesAsAPdfFileOfJpegImagesAndAsPageImages) {
  recordDocument(3);
  std::vector<std::string> offered;
  const QString pdf = tmp_.filePath("Diario");  // the suffix is added
  const QString jpg = tmp_.filePath("Hoja.jpg");
  kp::setFileDialogHook([&](const std::string& def) {
    offered.push_back(def);
    return (offered.size() == 1 ? pdf : jpg).toStdString();
  });
  bool savedPdf = false, savedImages = false;
  kp::setPreviewHook([&](kp::Preview& p) {
    savedPdf = p.savePdf();
    savedImages = p.saveImages();
    p.close();
  });
  kp::endDoc();
  ASSERT_TRUE(savedPdf);
  ASSERT_TRUE(savedImages);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(offered, (std::vector<std::string>{"PrintFile.pdf", "PrintFile.jpg"}));

  const QString file = pdf + ".pdf";
  const std::string info = run("pdfinfo", {file});
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("595.276 x 841.89"), std::string::npos) << info;  // A4 in points
  const QStringList lines = QString::fromStdString(run("pdfimages", {"-list", file})).split('\n');
  int jpegs = 0;
  for (const QString& l : lines.mid(2)) {
    const QStringList f = l.simplified().split(' ');
    if (f.size() > 8 && f[2] == "image" && f[8] == "jpeg") ++jpegs;
    if (f.size() > 1) {
      EXPECT_EQ(f[0].toInt(), jpegs) << "one image on each page";
    }
  }
  EXPECT_EQ(jpegs, 3);
  run("pdftoppm", {"-r", "50", "-png", "-f", "1", "-l", "1", file, tmp_.filePath("r")});
  const QImage rendered(tmp_.filePath("r-1.png"));
  ASSERT_FALSE(rendered.isNull());
  // Ink where the first line stands (20 mm, 23 mm), white paper far below it.
  auto dark = [&](double xmm, double ymm, double wmm, double hmm) {
    int n = 0;
    for (int y = qRound(ymm * 50 / 25.4); y < qRound((ymm + hmm) * 50 / 25.4); ++y)
      for (int x = qRound(xmm * 50 / 25.4); x < qRound((xmm + wmm) * 50 / 25.4); ++x)
        n += qGray(rendered.pixel(x, y)) < 128;
    return n;
  };
  EXPECT_GT(dark(20, 23, 40, 3), 10);
  EXPECT_EQ(dark(20, 150, 100, 100), 0);

  for (int i = 1; i <= 3; ++i) {
    const QImage page(tmp_.filePath(QString("Hoja_%1.jpg").arg(i, 4, 10, QChar('0'))), "JPG");
    EXPECT_EQ(page.width(), qRound(210 / 25.4 * 150)) << i;
  }
}

TEST_F(PrintTest, PreviewShowsTheRecordedPage) {
  recordDocument(2);
  QImage shot;
  kp::setPreviewHook([&](kp::Preview& p) {
    kit::qt(p.widget())->resize(1000, 900);
    QApplication::processEvents();
    shot = kit::qt(p.widget())->grab().toImage();
    p.close();
  });
  kp::endDoc();
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(QDir::current().filePath("print_preview.png")));  // test artifact
  int dark = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) dark += qGray(shot.pixel(x, y)) < 100;
  EXPECT_GT(dark, 200);
}

TEST_F(PrintTest, ChooserListsPrintersSortedWithTheDefaultPreselected) {
  QStringList expected = QPrinterInfo::availablePrinterNames();
  std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  enum Action { kCancel, kClose, kAcceptDefault, kAcceptLast };
  for (Action action : {kCancel, kClose, kAcceptDefault, kAcceptLast}) {
    SCOPED_TRACE(action);
    std::vector<std::string> items;
    int selected = -2;
    std::string title;
    kp::setPrinterChooserHook([&](kp::PrinterChooser& c) {
      items = c.items();
      selected = c.selectedIndex();
      title = kit::qt(c.widget())->windowTitle().toStdString();
      if (action == kAcceptLast && !items.empty()) c.select(static_cast<int>(items.size()) - 1);
      if (action == kCancel) c.cancel();
      if (action == kClose) c.close();
      if (action == kAcceptDefault || action == kAcceptLast) c.accept();
    });
    const std::string chosen = kp::getPrinter();
    EXPECT_EQ(title, "Seleccionar Impresora");
    ASSERT_EQ(items.size(), static_cast<size_t>(expected.size()));
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(items[i], expected[i].toStdString());
    EXPECT_EQ(selected, expected.indexOf(QPrinterInfo::defaultPrinterName()));
    std::string want;
    if (action == kAcceptDefault && selected >= 0) want = items[selected];
    if (action == kAcceptLast && !items.empty()) want = items.back();
    EXPECT_EQ(chosen, want);
  }
}

TEST_F(PrintTest, SetUpFailsWithItsBoxesForAPrinterWithoutA4) {
  EXPECT_FALSE(kp::setPrinterProperties("No Such Printer"));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].substr(0, 7), "Error!|");
  messages_.clear();
  if (!cupsRunning() || QPrinterInfo::printerInfo("TallomirLetter").isNull())
    GTEST_SKIP() << "no print scheduler with the test queues (scripts/services.sh as root)";
  EXPECT_FALSE(
      kp::setPrinterProperties("TallomirLetter", kp::Orientation::kPortrait, kp::PaperSize::kA4));
  EXPECT_EQ(messages_, (std::vector<std::string>{
                           "Error!|Printer Configuration Failed: PAPERSIZE Property Not Supported "
                           "By Selected Printer"}));
  messages_.clear();
  EXPECT_TRUE(kp::setPrinterProperties("TallomirLetter", kp::Orientation::kPortrait,
                                       kp::PaperSize::kLetter));
  EXPECT_TRUE(kp::setPrinterProperties("TallomirCapture"));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(PrintTest, PrintsFromThePreviewToARealQueueAsText) {
  if (!cupsRunning() || QPrinterInfo::printerInfo("TallomirCapture").isNull())
    GTEST_SKIP() << "no print scheduler with the test queues (scripts/services.sh as root)";
  const QDir capture("/tmp/tallomir-capture");
  const QStringList before = capture.entryList({"job-*.pdf"});
  const std::string token = "PRUEBA" + std::to_string(QDateTime::currentMSecsSinceEpoch());

  ASSERT_TRUE(kp::setPrinterProperties("TallomirCapture"));
  recordDocument(2, token);
  bool printed = false;
  kp::setPreviewHook([&](kp::Preview& p) {
    printed = p.print();
    p.close();
  });
  kp::endDoc();
  ASSERT_TRUE(printed) << (messages_.empty() ? "" : messages_[0]);

  const QString job = capturedJob(before, token);
  ASSERT_FALSE(job.isEmpty()) << "the job never reached the capture backend";
  const QString path = capture.filePath(job);
  QString title = QString::fromStdString(slurp(QString(path).replace(".pdf", ".title"))).trimmed();
  EXPECT_EQ(title, "Print System");
  const std::string text = run("pdftotext", {"-layout", path, "-"});
  EXPECT_NE(text.find("Fecha:   15-12-2026"), std::string::npos) << text;
  EXPECT_NE(text.find("D I A R I O"), std::string::npos) << text;
  EXPECT_NE(text.find(token + " p\xC3\xA1gina 2"), std::string::npos) << text;
  const std::string info = run("pdfinfo", {path});
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  EXPECT_NE(info.find("595 x 842 pts (A4)"), std::string::npos) << info;
  // The first word's box starts at the text's top-left corner: 20 mm, 23 mm (in points).
  const QString boxes =
      QString::fromStdString(run("pdftotext", {"-bbox", "-f", "1", "-l", "1", path, "-"}));
  const auto m =
      QRegularExpression("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>Fecha:<").match(boxes);
  ASSERT_TRUE(m.hasMatch()) << boxes.toStdString();
  EXPECT_NEAR(m.captured(1).toDouble(), 20 / 25.4 * 72, 0.3);
  EXPECT_NEAR(m.captured(2).toDouble(), 23 / 25.4 * 72, 0.3);

  // The scheduler's own record of the job carries the job name.
  const QString id = job.mid(4, job.size() - 8);
  bool named = false;
  for (int i = 0; i < 50 && !named; ++i) {
    QProcess p;
    p.start("ipptool", {"-d", "job=" + id, "-c", "ipp://localhost/printers/TallomirCapture",
                        TALLOMIR_SOURCE_DIR "/tests/kit/job_name.test"});
    p.waitForFinished(10000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    named = out.contains(QRegularExpression("^" + id + ",completed,Print System$",
                                            QRegularExpression::MultilineOption));
    if (!named) QThread::msleep(100);
  }
  EXPECT_TRUE(named);
  QFile::remove(path);
  QFile::remove(QString(path).replace(".pdf", ".title"));
}

// Against the real scheduler: a queue set to reject jobs gets none and the user is told, by
// printer name; a paused queue still takes the job (and holds it).
TEST_F(PrintTest, AJobTheQueueRefusesIsReportedAndAPausedQueueTakesIt) {
  if (!hasQueue("TallomirRefuse") || !hasQueue("TallomirPaused"))
    GTEST_SKIP() << "no print scheduler with the test queues (scripts/services.sh as root)";
  struct Case {
    const char* queue;
    bool accepted;
  };
  for (const Case& c : {Case{"TallomirRefuse", false}, Case{"TallomirPaused", true}}) {
    SCOPED_TRACE(c.queue);
    messages_.clear();
    const int before = jobCount(c.queue);
    ASSERT_TRUE(kp::setPrinterProperties(c.queue));
    recordDocument(1);
    bool printed = !c.accepted;
    kp::setPreviewHook([&](kp::Preview& p) {
      printed = p.print();
      p.close();
    });
    kp::endDoc();
    EXPECT_EQ(printed, c.accepted);
    EXPECT_EQ(jobCount(c.queue) - before, c.accepted ? 1 : 0);
    if (c.accepted) {
      EXPECT_TRUE(messages_.empty()) << messages_[0];
    } else {
      EXPECT_EQ(messages_, (std::vector<std::string>{"Error!|No se pudo imprimir en "
                                                     "\"TallomirRefuse\": la impresora no "
                                                     "acepta trabajos."}));
    }
  }
  run("cancel", {"-a", "TallomirPaused"});
}

// libcups keeps the printer's description in the temporary folder: a folder that is missing, or
// a file in its place, is named as the cause instead of the paper size.
TEST_F(PrintTest, AnUnusableTemporaryFolderIsNamedNotBlamedOnThePaper) {
  if (!hasQueue("TallomirCapture"))
    GTEST_SKIP() << "no print scheduler with the test queues (scripts/services.sh as root)";
  struct Case {
    const char* kind;
    const char* says;  // the cause, Windows-1252
  };
  for (const Case& c : {Case{"missing", "no existe"}, Case{"file", "no es una carpeta"},
                        Case{"read-only", "(disco protegido contra escritura)"}}) {
    SCOPED_TRACE(c.kind);
    const QString kind = c.kind;
    const QString folder = tmp_.filePath("tmp-" + kind);
    std::optional<SmallDisk> disk;
    if (kind == "file") {
      QFile f(folder);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    } else if (kind == "read-only") {
      disk.emplace(folder, "64k");
      if (!disk->mounted() || !disk->makeReadOnly()) {
        std::cout << "[ SKIPPED  ] read-only: " << disk->why() << "\n";
        continue;
      }
    }
    qputenv("TMPDIR", QFile::encodeName(folder));
    messages_.clear();
    EXPECT_FALSE(kp::setPrinterProperties("TallomirCapture"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind("Error!|", 0), 0u) << messages_[0];
    EXPECT_NE(messages_[0].find(folder.toStdString()), std::string::npos) << messages_[0];
    EXPECT_NE(messages_[0].find(c.says), std::string::npos) << messages_[0];
    EXPECT_EQ(messages_[0].find("PAPERSIZE"), std::string::npos) << messages_[0];
  }
}

// The temporary folder, a small file system of its own, fills after the first page: the user is
// told which pages are missing, and the preview neither prints nor saves what is left.
TEST_F(PrintTest, AReportWithPagesMissingIsToldIncompleteAndNeitherPrintedNorSaved) {
  const QString small = tmp_.filePath("small");
  SmallDisk disk(small, "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  qputenv("TMPDIR", QFile::encodeName(small));

  ASSERT_TRUE(kp::startDoc());
  kp::startPage();
  kp::printText(23, 20, "Fecha:   15-12-2026", kCourier);
  kp::endPage();
  disk.fillLeaving(0);
  for (int page = 2; page <= 3; ++page) {
    kp::startPage();
    kp::printText(23, 20, std::string(80, 'x'), kCourier);
    kp::endPage();
  }
  kp::setFileDialogHook(
      [&](const std::string&) { return tmp_.filePath("Diario.pdf").toStdString(); });
  int pages = -1;
  bool printable = true, saved = true, imagesSaved = true;
  std::string status;
  kp::setPreviewHook([&](kp::Preview& p) {
    pages = p.pageCount();
    status = kit::qt(p.widget())->findChild<QLabel*>("Aviso")->text().toStdString();
    printable = kit::qt(p.widget())->findChild<QPushButton*>("Imprimir")->isEnabled();
    saved = p.savePdf();
    imagesSaved = p.saveImages();
    p.close();
  });
  kp::endDoc();
  ASSERT_EQ(messages_.size(), 1u) << messages_[0] << "\n" << messages_.back();
  EXPECT_EQ(messages_[0].rfind("Error!|El informe est\xE1 incompleto: no se pudieron guardar las "
                               "p\xE1ginas 2 a 3 de 3",
                               0),
            0u)
      << messages_[0];
  EXPECT_EQ(pages, 1);
  EXPECT_NE(status.find("incompleto"), std::string::npos) << status;
  EXPECT_FALSE(printable);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(imagesSaved);
  EXPECT_FALSE(QFile::exists(tmp_.filePath("Diario.pdf")));
  EXPECT_EQ(QDir(small).entryList(QDir::Files), QStringList{"filler"});
}

// The report's full page: its five header lines and 78 detail lines, each naming its page.
void recordFullPages(int pages, const std::string& token) {
  ASSERT_TRUE(kp::startDoc());
  for (int p = 1; p <= pages; ++p) {
    kp::startPage();
    kp::printText(23, 20, "Fecha:   15-12-2026", kCourier);
    kp::printText(26, 20, "D I A R I O ", kCourier);
    kp::printText(29, 20, std::string(86, '-'), kCourier);
    kp::printText(32, 20, "N\xFAmero   Fecha    Proximo  Que", kCourier);
    kp::printText(35, 20, std::string(86, '-'), kCourier);
    for (int k = 1; k <= 78; ++k) {
      char line[100];
      std::snprintf(line, sizeof line,
                    "%08d 20240320 20240419 %-17s EFECTIVO          %10.2f %10.2f",
                    (p - 1) * 78 + k, (token + "-" + std::to_string(p)).c_str(), 0.0, 45.2 * k);
      kp::printText(35 + 3 * k, 20, line, kCourier);
    }
    kp::endPage();
  }
}

// The temporary folder is a small file system that the page files nearly fill: the job, larger
// than what is left there, still reaches the queue whole, since nothing of it is spooled there.
TEST_F(PrintTest, AJobLargerThanTheFreeTemporarySpaceReachesTheQueueWhole) {
  if (!hasQueue("TallomirCapture"))
    GTEST_SKIP() << "no print scheduler with the test queues (scripts/services.sh as root)";
  const QString small = tmp_.filePath("small");
  SmallDisk disk(small, "1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  qputenv("TMPDIR", QFile::encodeName(small));
  const QStringList before = QDir("/tmp/tallomir-capture").entryList({"job-*.pdf"});
  const std::string token = "T" + std::to_string(QDateTime::currentMSecsSinceEpoch() % 1000000000);

  ASSERT_TRUE(kp::setPrinterProperties("TallomirCapture"));
  recordFullPages(4, token);
  disk.fillLeaving(8 * 1024);
  int pages = 0;
  bool printed = false;
  kp::setPreviewHook([&](kp::Preview& p) {
    pages = p.pageCount();
    printed = p.print();
    p.close();
  });
  kp::endDoc();
  EXPECT_EQ(pages, 4);
  ASSERT_TRUE(printed) << (messages_.empty() ? "" : messages_[0]);
  EXPECT_TRUE(messages_.empty()) << messages_[0];

  const QString job = capturedJob(before, token + "-4");
  ASSERT_FALSE(job.isEmpty()) << "the whole job never reached the capture backend";
  const QString path = QDir("/tmp/tallomir-capture").filePath(job);
  const std::string info = run("pdfinfo", {path});
  EXPECT_NE(info.find("Pages:           4"), std::string::npos) << info;
  const std::string last = run("pdftotext", {"-layout", "-f", "4", "-l", "4", path, "-"});
  EXPECT_NE(last.find("00000312 20240320"), std::string::npos) << last;
  QFile::remove(path);
  QFile::remove(QString(path).replace(".pdf", ".title"));
  EXPECT_EQ(QDir(small).entryList(QDir::Files), QStringList{"filler"});
}

// Each step of handing the job to the scheduler is checked: a failing one is told in a box that
// names the printer and the cause, and a job already made is cancelled rather than left half sent.
TEST_F(PrintTest, AFailingStepOfTheJobIsToldWithItsCauseAndTheJobCancelled) {
  struct FakeChannel final : kp::JobChannel {
    std::string failAt;
    std::vector<std::string> steps;
    QString printer, title, media;
    QByteArray document;
    QString step(const std::string& name) {
      if (steps.empty() || steps.back() != name) steps.push_back(name);
      return name == failAt ? QStringLiteral("disco lleno") : QString();
    }
    QString create(const QString& p, const QString& t, const QString& m) override {
      printer = p;
      title = t;
      media = m;
      return step("create");
    }
    QString startDocument() override { return step("start"); }
    QString write(const QByteArray& bytes) override {
      document += bytes;
      return step("write");
    }
    QString finish() override { return step("finish"); }
    void cancel() override { steps.push_back("cancel"); }
  };
  struct Case {
    const char* failAt;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"", {"create", "start", "write", "finish"}},
      {"create", {"create"}},
      {"start", {"create", "start", "cancel"}},
      {"write", {"create", "start", "write", "cancel"}},
      {"finish", {"create", "start", "write", "finish", "cancel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    FakeChannel channel;
    channel.failAt = c.failAt;
    kp::JobChannel* const real = kp::setJobChannel(&channel);
    messages_.clear();
    recordDocument(2);
    bool printed = false;
    kp::setPreviewHook([&](kp::Preview& p) {
      printed = p.print();
      p.close();
    });
    kp::endDoc();
    kp::setJobChannel(real);
    EXPECT_EQ(channel.steps, c.steps);
    EXPECT_EQ(channel.title, "Print System");
    EXPECT_EQ(channel.media, "A4");
    const bool fails = *c.failAt != 0;
    EXPECT_EQ(printed, !fails);
    if (fails) {
      EXPECT_EQ(messages_,
                (std::vector<std::string>{"Error!|No se pudo imprimir en \"" +
                                          channel.printer.toStdString() + "\": disco lleno."}));
    } else {
      EXPECT_TRUE(messages_.empty()) << messages_[0];
      const QString pdf = tmp_.filePath("job.pdf");
      QFile out(pdf);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(channel.document);
      out.close();
      EXPECT_NE(run("pdfinfo", {pdf}).find("Pages:           2"), std::string::npos);
      EXPECT_NE(run("pdftotext", {"-layout", pdf, "-"}).find("D I A R I O"), std::string::npos);
    }
  }
}

// Page images saved where a set of that name exists: the user is asked, as the file dialog asks,
// before any file of that set is replaced; agreed, the folder holds exactly the new set under
// that name, and the neighbours that are no part of the set stay as they were.
TEST_F(PrintTest, SavingImagesOverAnEarlierSetAsksAndThenLeavesExactlyTheNewSet) {
  struct Case {
    std::vector<int> earlier;  // page numbers of the set that exists
    const char* question;      // Windows-1252; none when nothing exists
  };
  const Case cases[] = {
      {{1, 2, 3, 4},
       "Guardar im\xE1genes|Los ficheros Hoja_0001.jpg a Hoja_0004.jpg ya existen.\n"
       "\xBF"
       "Desea reemplazarlos?"},
      {{3},
       "Guardar im\xE1genes|El fichero Hoja_0003.jpg ya existe.\n"
       "\xBF"
       "Desea reemplazarlo?"},
      {{}, nullptr},
  };
  const QStringList neighbours = {"Hoja.jpg", "Hoja_1.jpg", "Hoja_0001.png", "Otra_0002.jpg",
                                  "Hoja_0002.jpg.bak"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.earlier.size());
    const QString folder = tmp_.filePath(QString("imagenes-%1").arg(c.earlier.size()));
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList earlier;
    for (int n : c.earlier) earlier << QString("Hoja_%1.jpg").arg(n, 4, 10, QChar('0'));
    for (const QString& name : earlier + neighbours) {
      QFile f(QDir(folder).filePath(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("anterior");
    }
    recordDocument(1);
    kp::setFileDialogHook(
        [&](const std::string&) { return QDir(folder).filePath("Hoja.jpg").toStdString(); });
    std::vector<bool> saved;
    QStringList afterRefusal;
    kp::setPreviewHook([&](kp::Preview& p) {
      answer_ = false;
      saved.push_back(p.saveImages());
      afterRefusal = QDir(folder).entryList(QDir::Files, QDir::Name);
      answer_ = true;
      saved.push_back(p.saveImages());
      p.close();
    });
    questions_.clear();
    kp::endDoc();
    answer_.reset();
    EXPECT_TRUE(messages_.empty()) << messages_[0];
    if (c.question) {
      EXPECT_EQ(questions_, (std::vector<std::string>{c.question, c.question}));
      EXPECT_EQ(saved, (std::vector<bool>{false, true}));
      QStringList before = earlier + neighbours;
      before.sort();
      EXPECT_EQ(afterRefusal, before);
      for (const QString& name : earlier) {
        if (name == "Hoja_0001.jpg") continue;
        EXPECT_FALSE(QFile::exists(QDir(folder).filePath(name))) << name.toStdString();
      }
    } else {
      // Only the second save finds a set: the first one's.
      EXPECT_EQ(questions_, (std::vector<std::string>{"Guardar im\xE1genes|El fichero "
                                                      "Hoja_0001.jpg ya existe.\n\xBF"
                                                      "Desea reemplazarlo?"}));
      EXPECT_EQ(saved, (std::vector<bool>{true, true}));
    }
    QStringList expected = neighbours + QStringList{"Hoja_0001.jpg"};
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    for (const QString& name : neighbours)
      EXPECT_EQ(slurp(QDir(folder).filePath(name)), "anterior") << name.toStdString();
    const QImage page(QDir(folder).filePath("Hoja_0001.jpg"), "JPG");
    EXPECT_EQ(page.width(), qRound(210 / 25.4 * 150));
  }
}

// A save that fails leaves no half-written file, names the files that were not saved and gives
// the cause in the user's words; an earlier file of that name stays as it was.
TEST_F(PrintTest, AFailedSaveLeavesNoHalfWrittenFileAndSaysWhatWasNotSavedAndWhy) {
  recordDocument(3);
  // The size of the whole set, for a disk that holds only part of it.
  qint64 setBytes = 0;
  {
    const QString sizes = tmp_.filePath("sizes");
    QDir().mkpath(sizes);
    kp::setFileDialogHook(
        [&](const std::string&) { return QDir(sizes).filePath("Hoja.jpg").toStdString(); });
    kp::setPreviewHook([&](kp::Preview& p) {
      kp::setPreviewHook({});
      EXPECT_TRUE(p.saveImages());
      for (const QFileInfo& f : QDir(sizes).entryInfoList(QDir::Files)) setBytes += f.size();
      struct Case {
        const char* name;
        const char* cause;  // Windows-1252
      };
      for (const Case& c :
           {Case{"missing", "el archivo o la carpeta no existe"}, Case{"full", "disco lleno"},
            Case{"read-only", "disco protegido contra escritura"}}) {
        SCOPED_TRACE(c.name);
        const QString name = c.name;
        const QString folder = tmp_.filePath(name);
        std::optional<SmallDisk> disk;
        if (name != "missing") {
          disk.emplace(folder, "1m");
          if (!disk->mounted()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << disk->why() << "\n";
            continue;
          }
          // An earlier PDF file of the chosen name, for a failed save to leave alone.
          QFile older(QDir(folder).filePath("Diario.pdf"));
          ASSERT_TRUE(older.open(QIODevice::WriteOnly));
          older.write("anterior");
          older.close();
          if (name == "full") disk->fillLeaving(setBytes / 2);
          if (name == "read-only") {
            ASSERT_TRUE(disk->makeReadOnly());
          }
        }
        const QStringList before = QDir(folder).entryList(QDir::Files, QDir::Name);
        messages_.clear();
        kp::setFileDialogHook([&](const std::string& offered) {
          return QDir(folder)
              .filePath(offered == "PrintFile.pdf" ? "Diario.pdf" : "Hoja.jpg")
              .toStdString();
        });
        EXPECT_FALSE(p.saveImages());
        EXPECT_FALSE(p.savePdf());
        ASSERT_EQ(messages_.size(), 2u);
        const std::string cause = std::string(c.cause) + ".";
        EXPECT_EQ(messages_[0],
                  "Error!|No se pudieron guardar las im\xE1genes Hoja_0001.jpg a Hoja_0003.jpg "
                  "en \"" +
                      folder.toStdString() + "\": " + cause);
        EXPECT_EQ(messages_[1], "Error!|No se pudo guardar \"" +
                                    QDir(folder).filePath("Diario.pdf").toStdString() +
                                    "\": " + cause);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);
        if (name != "missing") {
          EXPECT_EQ(slurp(QDir(folder).filePath("Diario.pdf")), "anterior");
        }
      }
      p.close();
    });
    kp::endDoc();
  }
}

// A saved file bears its name before its folder is written through to the disk; a folder that
// cannot be written through is told as a failed save, never as a done one, and nothing is left
// beside the names.
TEST_F(PrintTest, ASaveWhoseFolderCannotBeWrittenThroughIsToldAsNotSaved) {
  recordDocument(3);
  const QString folder = tmp_.filePath("saved");
  ASSERT_TRUE(QDir().mkpath(folder));
  kp::setFileDialogHook([&](const std::string& offered) {
    return QDir(folder)
        .filePath(offered == "PrintFile.pdf" ? "Diario.pdf" : "Hoja.jpg")
        .toStdString();
  });
  testing_support::FaultFileSystem fault(tables::osFileSystem());
  bool pdfSaved = true, imagesSaved = true;
  kp::setPreviewHook([&](kp::Preview& p) {
    testing_support::ScopedFileSystem installed(fault);
    fault.failNth(testing_support::FaultOp::kSyncFolder, 1, testing_support::FaultRepeat::kAlways);
    imagesSaved = p.saveImages();
    pdfSaved = p.savePdf();
    p.close();
  });
  kp::endDoc();
  EXPECT_FALSE(imagesSaved);
  EXPECT_FALSE(pdfSaved);
  EXPECT_EQ(fault.count(testing_support::FaultOp::kSyncFolder), 2u);
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0],
            "Error!|No se pudieron guardar las im\xE1genes Hoja_0001.jpg a Hoja_0003.jpg en \"" +
                folder.toStdString() + "\": fallo del dispositivo.");
  EXPECT_EQ(messages_[1], "Error!|No se pudo guardar \"" +
                              QDir(folder).filePath("Diario.pdf").toStdString() +
                              "\": fallo del dispositivo.");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{"Diario.pdf", "Hoja_0001.jpg"}));
}

// The page files' names begin with the document's start by the runtime's clock, then the first
// count whose first page file no other document of that second has taken.
TEST_F(PrintTest, PageFilesAreNamedByTheRuntimesClock) {
  testing_support::ScopedToday today(rt::dateFromYmd(2024, 12, 14));
  const QString taken = QStringLiteral("20241214120000000_print_preview_0001.Emf");
  {
    QFile other(tmp_.filePath(taken));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  }
  recordDocument(2);
  QStringList seen;
  kp::setPreviewHook([&](kp::Preview& p) {
    seen = pageFilesOnDisk();
    p.close();
  });
  kp::endDoc();
  EXPECT_EQ(seen, (QStringList{taken, "20241214120000001_print_preview_0001.Emf",
                               "20241214120000001_print_preview_0002.Emf"}));
  EXPECT_EQ(pageFilesOnDisk(), QStringList{taken});
}

// A "Program Error" ends the program in the middle of the report: the pages recorded so far do
// not stay behind in the temporary folder.
TEST_F(PrintTest, AProgramErrorDuringTheReportLeavesNoPageFile) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const QString work = tmp_.filePath("trabajo");
  ASSERT_TRUE(QDir().mkdir(work));
  EXPECT_EXIT(
      {
        QDir::setCurrent(work);  // the error log goes there
        kit::installErrorHandler();
        kit::setMessageHook([](const kit::MessageShown&) { return true; });
        recordDocument(2);
        kp::startPage();
        kp::printText(23, 20, "Fecha:   15-12-2026", kCourier);
        rt::ErrorRecord record;
        record.subsystem = "DBFCDX";
        record.subcode = 1012;
        record.description =
            "Archivo da\xF1"
            "ado";
        record.fileName = "Bases\\DIARIO.CDX";
        record.operation = "DBSKIP";
        rt::raiseError(record);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(QFile::exists(QDir(work).filePath("ErrorLog.Htm")));
  EXPECT_TRUE(pageFilesOnDisk().isEmpty()) << pageFilesOnDisk().join(" ").toStdString();
}

// The preview of a report whose third page of four could not be written shows the report's own
// page numbers, says which page is missing, and every text of its bar fits.
TEST_F(PrintTest, TheIncompletePreviewShowsTheReportsPageNumbersAndNamesTheMissingOnes) {
  ASSERT_TRUE(kp::startDoc());
  const QStringList claimed = pageFilesOnDisk();
  ASSERT_EQ(claimed.size(), 1);
  // A folder where the third page's file belongs: that page cannot be written.
  const QString third = tmp_.filePath(QString(claimed[0]).replace("_0001.Emf", "_0003.Emf"));
  ASSERT_TRUE(QDir().mkdir(third));
  recordPages(4);
  std::vector<std::string> statuses;
  std::string notice;
  std::vector<std::string> clipped;
  kp::setPreviewHook([&](kp::Preview& p) {
    QWidget* window = kit::qt(p.widget());
    window->resize(window->minimumSizeHint());  // the narrowest the user can make it
    auto* status = window->findChild<QLabel*>("Estado");
    auto* warning = window->findChild<QLabel*>("Aviso");
    EXPECT_EQ(p.pageCount(), 3);
    for (int i = 0; i < p.pageCount(); ++i, p.next()) {
      QApplication::processEvents();
      statuses.push_back(kit::fromQt(status->text()));
      for (QLabel* label : {status, warning}) {
        if (label && label->isVisible() &&
            label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
          clipped.push_back(kit::fromQt(label->text()));
      }
    }
    if (warning) notice = kit::fromQt(warning->text());
    p.close();
  });
  kp::endDoc();
  QDir().rmdir(third);
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"P\xE1gina 1 de 4", "P\xE1gina 2 de 4", "P\xE1gina 4 de 4"}));
  EXPECT_EQ(notice,
            "Informe incompleto: falta la p\xE1gina 3. No se imprimir\xE1 ni se guardar\xE1.");
  EXPECT_TRUE(clipped.empty()) << clipped[0];
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("(es una carpeta)"), std::string::npos) << messages_[0];
}

// A page file gone while the preview shows the report: its page area says so in Spanish.
TEST_F(PrintTest, APageFileGoneDuringThePreviewIsToldInTheUsersWords) {
  recordDocument(2);
  std::string shown;
  std::string file;
  kp::setPreviewHook([&](kp::Preview& p) {
    file = p.pageFiles().at(1);
    QFile::remove(QString::fromStdString(file));
    p.next();
    shown = kit::fromQt(kit::qt(p.pageView())->property("text").toString());
    p.close();
  });
  kp::endDoc();
  EXPECT_EQ(shown, "No se pudo abrir \"" + file + "\" (el archivo o la carpeta no existe).");
}

// The save dialogs are the toolkit's: every text they show is Spanish, the type of a folder and
// the date of a file included.
TEST_F(PrintTest, TheSaveDialogsShowTheirTextsInSpanish) {
  const std::string language = rt::settings().kitLanguage;
  rt::settings().kitLanguage = "ES";
  kit::useKitLanguage();
  const QString folder = tmp_.filePath("dialogo");
  ASSERT_TRUE(QDir().mkpath(folder + "/Sub"));
  for (const char* name : {"Hoja_0001.jpg", "Diario.pdf"}) {  // one for each dialog's filter
    QFile f(QDir(folder).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'x'));
    ASSERT_TRUE(f.flush());
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2026, 12, 16), QTime(9, 5)),
                              QFileDevice::FileModificationTime));
  }
  const QString current = QDir::currentPath();
  QDir::setCurrent(folder);
  recordDocument(1);
  struct Seen {
    QString title;
    std::map<QString, QStringList> rows;  // name -> the texts of its columns
    QStringList texts;                    // headers, labels, buttons and their tips
  };
  std::vector<Seen> seen;
  // Reads the dialog once its folder is listed, then cancels it.
  std::function<void(int)> look = [&](int tries) {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    QTreeView* tree = dialog ? dialog->findChild<QTreeView*>() : nullptr;
    QAbstractItemModel* model = tree ? tree->model() : nullptr;
    if (!model || model->rowCount(tree->rootIndex()) < 2) {
      if (tries > 0)
        QTimer::singleShot(50, [&, tries] { look(tries - 1); });
      else if (QWidget* w = QApplication::activeModalWidget())
        w->close();
      return;
    }
    Seen s;
    s.title = dialog->windowTitle();
    for (int c = 0; c < model->columnCount(); ++c)
      s.texts << model->headerData(c, Qt::Horizontal).toString();
    for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r) {
      QStringList columns;
      for (int c = 0; c < model->columnCount(tree->rootIndex()); ++c)
        columns << model->index(r, c, tree->rootIndex()).data().toString();
      s.rows[columns[0]] = columns;
    }
    for (QLabel* l : dialog->findChildren<QLabel*>()) s.texts << l->text();
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
      s.texts << b->text() << b->toolTip();
    seen.push_back(s);
    dialog->reject();
  };
  kp::setPreviewHook([&](kp::Preview& p) {
    QTimer::singleShot(0, [&] { look(100); });
    EXPECT_FALSE(p.savePdf());
    QTimer::singleShot(0, [&] { look(100); });
    EXPECT_FALSE(p.saveImages());
    p.close();
  });
  kp::endDoc();
  QDir::setCurrent(current);
  rt::settings().kitLanguage = language;
  kit::useKitLanguage();

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].title, "Guardar como PDF");
  EXPECT_EQ(seen[1].title, QString::fromUtf8("Guardar imágenes"));
  const QRegularExpression english(
      "\\b(Folder|File|Files|Name|Size|Type|Date|Modified|Look|Save|Cancel|Back|Forward|"
      "Parent|Create|New|List|Detail|View|Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\\b");
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.title.toStdString());
    const QString file = s.title == "Guardar como PDF" ? "Diario.pdf" : "Hoja_0001.jpg";
    ASSERT_TRUE(s.rows.count("Sub"));
    ASSERT_TRUE(s.rows.count(file));
    EXPECT_EQ(s.rows.at("Sub").value(2), "Carpeta");
    EXPECT_EQ(s.rows.at(file).value(3), "16/12/26 9:05");
    EXPECT_EQ(s.rows.at(file).value(1), "2,93 KiB");
    QStringList all = s.texts;
    for (const auto& [name, columns] : s.rows) all << columns.mid(1);
    for (const QString& text : all)
      EXPECT_FALSE(english.match(text).hasMatch()) << text.toStdString();
  }
}

}  // namespace
