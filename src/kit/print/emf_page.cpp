#include "kit/print/emf_page.h"

#include <sys/stat.h>
#include <uemf.h>
#include <uemf_safe.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "runtime/text.h"
#include "tables/byte_order.h"
#include "tables/status.h"

namespace kit::print {

namespace {

static_assert(sizeof(uint16_t) == sizeof(char16_t));

U_COLORREF toColorRef(uint32_t rgb) {
  return colorref3_set((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Where the fields this file reads and writes by itself lie, in bytes from the start of their
// record (or of the LOGFONT), all little-endian.
namespace layout {
// EMR_HEADER, with the fields later systems added.
constexpr size_t kHeaderSize = 108;
constexpr size_t kHeaderFrame = 24;  // left, top, right, bottom: 0.01 mm
constexpr size_t kHeaderSignature = 40;
constexpr size_t kHeaderDevice = 72;       // width, height: pixels
constexpr size_t kHeaderMillimetres = 80;  // width, height: mm
// EMR_EXTCREATEFONTINDIRECTW: the object's handle, then a LOGFONT.
constexpr size_t kFontHandle = 8;
constexpr size_t kFontLogFont = 12;
// LOGFONT
constexpr size_t kLogFontSize = 92;
constexpr size_t kLogFontHeight = 0;
constexpr size_t kLogFontWeight = 16;
constexpr size_t kLogFontItalic = 20;
constexpr size_t kLogFontUnderline = 21;
constexpr size_t kLogFontStrikeOut = 22;
constexpr size_t kLogFontCharSet = 23;
constexpr size_t kLogFontOutPrecision = 24;
constexpr size_t kLogFontClipPrecision = 25;
constexpr size_t kLogFontQuality = 26;
constexpr size_t kLogFontPitchAndFamily = 27;
constexpr size_t kLogFontFace = 28;  // 32 UTF-16 units, NUL-ended when shorter
constexpr size_t kLogFontFaceUnits = 32;
// EMR_SELECTOBJECT and EMR_DELETEOBJECT: the object's handle.
constexpr size_t kObjectHandle = 8;
// EMR_SETTEXTCOLOR: red, green, blue, a reserved byte.
constexpr size_t kColorSize = 12;
constexpr size_t kColor = 8;
// EMR_EXTTEXTOUTW: its bounds, then the text: reference point, count, string offset, options,
// an optional rectangle (16 bytes, absent with ETO_NO_RECT) and the advances' offset.
constexpr size_t kTextSize = 56;
constexpr size_t kTextBounds = 8;  // left, top, right, bottom
constexpr size_t kTextReference = 36;
constexpr size_t kTextCount = 44;
constexpr size_t kTextStringOffset = 48;
constexpr size_t kTextOptions = 52;
constexpr size_t kTextAdvancesOffset = 56;
constexpr size_t kTextRectangle = 16;
}  // namespace layout

// The records libuemf builds and checks are of the sizes this file reads them by.
static_assert(sizeof(U_EMRHEADER) == layout::kHeaderSize);
static_assert(sizeof(U_LOGFONT) == layout::kLogFontSize);
static_assert(U_LF_FACESIZE == layout::kLogFontFaceUnits);
static_assert(sizeof(U_EMRSETTEXTCOLOR) == layout::kColorSize);
static_assert(sizeof(U_EMREXTTEXTOUTW) == layout::kTextSize);

using Bytes = std::span<const uint8_t>;

Bytes bytesOf(const std::string& buf) {
  return {reinterpret_cast<const uint8_t*>(buf.data()), buf.size()};
}

// The LOGFONT of the font: its height as the character height (negative), the weight and the
// three styles; every other field at its default.
std::array<uint8_t, layout::kLogFontSize> logFontBytes(const EmfFont& f) {
  using namespace layout;
  std::array<uint8_t, kLogFontSize> lf{};
  tables::storeLe<int32_t>(lf, kLogFontHeight, -std::abs(f.height));
  tables::storeLe<int32_t>(lf, kLogFontWeight, f.weight);
  lf[kLogFontItalic] = f.italic ? 1 : 0;
  lf[kLogFontUnderline] = f.underline ? 1 : 0;
  lf[kLogFontStrikeOut] = f.strikeout ? 1 : 0;
  lf[kLogFontCharSet] = U_ANSI_CHARSET;
  lf[kLogFontOutPrecision] = U_OUT_DEFAULT_PRECIS;
  lf[kLogFontClipPrecision] = U_CLIP_DEFAULT_PRECIS;
  lf[kLogFontQuality] = U_DEFAULT_QUALITY;
  lf[kLogFontPitchAndFamily] = U_DEFAULT_PITCH | U_FF_DONTCARE;
  const size_t units = std::min<size_t>(f.face.size(), kLogFontFaceUnits - 1);
  for (size_t i = 0; i < units; ++i) tables::storeLe16(lf, kLogFontFace + 2 * i, f.face[i]);
  return lf;
}

// REQUIRES: `lf` holds a whole LOGFONT.
EmfFont fromLogFont(Bytes lf) {
  using namespace layout;
  EmfFont f;
  for (size_t i = 0; i < kLogFontFaceUnits; ++i) {
    const auto unit = static_cast<char16_t>(tables::decodeLe(&lf[kLogFontFace + 2 * i], 2));
    if (unit == 0) break;
    f.face.push_back(unit);
  }
  f.height = std::abs(static_cast<int32_t>(tables::decodeLe(&lf[kLogFontHeight], 4)));
  f.weight = static_cast<int32_t>(tables::decodeLe(&lf[kLogFontWeight], 4));
  f.italic = lf[kLogFontItalic] != 0;
  f.underline = lf[kLogFontUnderline] != 0;
  f.strikeout = lf[kLogFontStrikeOut] != 0;
  return f;
}

U_RECTL textBounds(const EmfText& t) {
  int64_t width = 0;
  for (uint32_t d : t.dx) width += d;
  return rectl_set(point32_set(t.x, t.y),
                   point32_set(static_cast<int32_t>(t.x + width), t.y + t.lineHeight));
}

// Owns libuemf's two tracking structures for one page being written.
struct Track {
  EMFTRACK* et = nullptr;
  EMFHANDLES* eht = nullptr;
  ~Track() {
    if (et) emf_free(&et);
    if (eht) emf_htable_free(&eht);
  }
  bool append(char* rec) {
    return rec && emf_append(reinterpret_cast<U_ENHMETARECORD*>(rec), et, 1) == 0;
  }
};

// Little-endian reads with a bounds check, for the fields libuemf leaves to its caller.
bool load32(const std::string& buf, size_t off, uint32_t* v) {
  const std::optional<uint32_t> value = tables::loadLe32(bytesOf(buf), off);
  if (value) *v = *value;
  return value.has_value();
}

int32_t signed32(Bytes rec, size_t off) {
  return static_cast<int32_t>(tables::decodeLe(&rec[off], 4));
}

}  // namespace

// The error texts are UTF-8, not Windows-1252: they travel with the page file's path to a Qt
// message box.
std::string systemCause(int err) {
  const std::string text = tables::osErrorText(err);
  if (!text.empty()) return rt::cp1252ToUtf8(text);
  return "error del sistema " + std::to_string(err);
}

bool writeEmfPage(const std::string& path, const EmfPage& page, std::string* error) {
  auto fail = [&](const char* what) {
    *error = std::string(what) + ": " + path;
    std::remove(path.c_str());
    return false;
  };
  Track t;
  errno = 0;
  if (emf_start(path.c_str(), 1 << 16, 1 << 16, &t.et) != 0) {
    *error = "no se pudo crear \"" + path + "\" (" + systemCause(errno) + ")";
    return false;
  }
  if (emf_htable_create(32, 32, &t.eht) != 0) return fail("memoria insuficiente");

  const U_RECTL frame =
      rectl_set(point32_set(0, 0), point32_set(page.widthUnits, page.heightUnits));
  U_RECTL bounds = rectl_set(point32_set(0, 0), point32_set(-1, -1));  // nothing drawn
  for (size_t i = 0; i < page.texts.size(); ++i) {
    U_RECTL b = textBounds(page.texts[i]);
    if (i == 0) {
      bounds = b;
    } else {
      bounds.left = std::min(bounds.left, b.left);
      bounds.top = std::min(bounds.top, b.top);
      bounds.right = std::max(bounds.right, b.right);
      bounds.bottom = std::max(bounds.bottom, b.bottom);
    }
  }
  // Application name and picture name, each ended by a NUL, then a second NUL.
  static const char16_t kDescription[] = u"Tallomir\0Print System\0";
  const U_SIZEL devicePx = sizel_set(page.widthUnits, page.heightUnits);
  const U_SIZEL deviceMm =
      sizel_set(page.widthUnits / kEmfUnitsPerMm, page.heightUnits / kEmfUnitsPerMm);
  auto* desc = const_cast<uint16_t*>(reinterpret_cast<const uint16_t*>(kDescription));
  if (!t.append(U_EMRHEADER_set(bounds, frame, nullptr, std::size(kDescription), desc, devicePx,
                                deviceMm, 0)) ||
      !t.append(U_EMRSETBKMODE_set(U_TRANSPARENT)) ||
      !t.append(U_EMRSETTEXTALIGN_set(U_TA_TOP | U_TA_LEFT)))
    return fail("no se pudo grabar");

  bool haveFont = false;
  EmfFont font;
  uint32_t fontHandle = 0;
  uint32_t rgb = 0;  // a new device context writes black
  for (const EmfText& text : page.texts) {
    if (!haveFont || !(text.font == font)) {
      const auto lf = logFontBytes(text.font);
      uint32_t handle = 0;
      if (!t.append(extcreatefontindirectw_set(
              &handle, t.eht, reinterpret_cast<const char*>(lf.data()), nullptr)) ||
          !t.append(selectobject_set(handle, t.eht)))
        return fail("no se pudo grabar");
      if (haveFont && !t.append(deleteobject_set(&fontHandle, t.eht)))
        return fail("no se pudo grabar");
      fontHandle = handle;
      font = text.font;
      haveFont = true;
    }
    if (text.rgb != rgb) {
      if (!t.append(U_EMRSETTEXTCOLOR_set(toColorRef(text.rgb)))) return fail("no se pudo grabar");
      rgb = text.rgb;
    }
    std::vector<uint16_t> chars(text.text.begin(), text.text.end());
    std::vector<uint32_t> dx = text.dx;
    dx.resize(chars.size(), 0);
    chars.push_back(0);
    const U_RECTL none = rectl_set(point32_set(0, 0), point32_set(-1, -1));
    std::unique_ptr<char, decltype(&free)> emrtext(
        emrtext_set(point32_set(text.x, text.y), static_cast<U_NUM_STR>(text.text.size()), 2,
                    chars.data(), U_ETO_NO_RECT, none, dx.data()),
        &free);
    if (!emrtext) return fail("memoria insuficiente");
    // Scale: one device unit is one hundredth of a millimetre.
    if (!t.append(U_EMREXTTEXTOUTW_set(textBounds(text), U_GM_COMPATIBLE, 1.0f, 1.0f,
                                       reinterpret_cast<PU_EMRTEXT>(emrtext.get()))))
      return fail("no se pudo grabar");
  }
  if (haveFont && !t.append(deleteobject_set(&fontHandle, t.eht))) return fail("no se pudo grabar");
  if (!t.append(U_EMREOF_set(0, nullptr, t.et))) return fail("no se pudo grabar");
  // libuemf closes the file without looking at the result, so a full disk would pass for a
  // written page: the file on disk must hold every byte.
  const size_t bytes = t.et->used;
  if (emf_finish(t.et, t.eht) != 0) return fail("no se pudo escribir");
  struct stat written;
  if (::stat(path.c_str(), &written) != 0 || static_cast<size_t>(written.st_size) != bytes)
    return fail("no se pudo escribir (disco lleno)");
  return true;
}

bool readEmfPage(const std::string& path, EmfPage* page, std::string* error) {
  std::string buf;
  {
    std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    auto unreadable = [&](const char* what) {
      *error = std::string(what) + " \"" + path + "\" (" + systemCause(errno) + ").";
      return false;
    };
    if (!in) return unreadable("No se pudo abrir");
    char chunk[1 << 16];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) buf.append(chunk, n);
    if (std::ferror(in.get())) return unreadable("No se pudo leer");
  }
  *page = EmfPage{};
  std::map<uint32_t, EmfFont> fonts;
  EmfFont current;
  uint32_t rgb = 0;
  size_t off = 0;
  auto bad = [&](const char* what) {
    *error = std::string(what) + " en la posición " + std::to_string(off) + ": " + path;
    return false;
  };
  bool sawEof = false;
  while (off < buf.size() && !sawEof) {
    uint32_t type = 0, size = 0;
    if (!load32(buf, off, &type) || !load32(buf, off + 4, &size)) return bad("registro incompleto");
    if (size < 8 || size % 4 != 0 || size > buf.size() - off)
      return bad("tamaño de registro no válido");
    if (off == 0 && type != U_EMR_HEADER) return bad("no es un metarchivo mejorado");
    // libuemf checks every offset and count inside the record against its size.
    std::string rec = buf.substr(off, size);
    if (!U_emf_record_safe(rec.data())) return bad("registro dañado");
    const Bytes r = bytesOf(rec);
    using namespace layout;
    switch (type) {
      case U_EMR_HEADER: {
        uint32_t signature = 0;
        if (off != 0 || size < kHeaderSize || !load32(rec, kHeaderSignature, &signature) ||
            signature != U_ENHMETA_SIGNATURE)
          return bad("cabecera no válida");
        page->widthUnits = signed32(r, kHeaderFrame + 8) - signed32(r, kHeaderFrame);
        page->heightUnits = signed32(r, kHeaderFrame + 12) - signed32(r, kHeaderFrame + 4);
        page->devicePixelsX = signed32(r, kHeaderDevice);
        page->devicePixelsY = signed32(r, kHeaderDevice + 4);
        page->deviceMmX = signed32(r, kHeaderMillimetres);
        page->deviceMmY = signed32(r, kHeaderMillimetres + 4);
        break;
      }
      case U_EMR_EXTCREATEFONTINDIRECTW: {
        uint32_t handle = 0;
        if (!load32(rec, kFontHandle, &handle) || size < kFontLogFont + kLogFontSize)
          return bad("fuente no válida");
        fonts[handle] = fromLogFont(r.subspan(kFontLogFont, kLogFontSize));
        break;
      }
      case U_EMR_SELECTOBJECT: {
        uint32_t handle = 0;
        if (!load32(rec, kObjectHandle, &handle)) return bad("selección de objeto no válida");
        if (auto it = fonts.find(handle); it != fonts.end()) current = it->second;
        break;
      }
      case U_EMR_DELETEOBJECT: {
        uint32_t handle = 0;
        if (!load32(rec, kObjectHandle, &handle)) return bad("borrado de objeto no válido");
        fonts.erase(handle);
        break;
      }
      case U_EMR_SETTEXTCOLOR: {
        if (size < kColorSize) return bad("color no válido");
        rgb = (uint32_t{r[kColor]} << 16) | (uint32_t{r[kColor + 1]} << 8) | r[kColor + 2];
        break;
      }
      case U_EMR_EXTTEXTOUTW: {
        if (size < kTextSize) return bad("texto no válido");
        const size_t n = tables::decodeLe(&r[kTextCount], 4);
        const size_t offString = tables::decodeLe(&r[kTextStringOffset], 4);
        const auto options = static_cast<uint32_t>(tables::decodeLe(&r[kTextOptions], 4));
        if (offString > size || (size - offString) / 2 < n) return bad("texto no válido");
        EmfText t;
        t.x = signed32(r, kTextReference);
        t.y = signed32(r, kTextReference + 4);
        t.font = current;
        t.rgb = rgb;
        t.lineHeight = signed32(r, kTextBounds + 12) - signed32(r, kTextBounds + 4);
        t.text.resize(n);
        for (size_t i = 0; i < n; ++i)
          t.text[i] = static_cast<char16_t>(tables::decodeLe(&r[offString + 2 * i], 2));
        uint32_t offDx = 0;
        const size_t dxField =
            kTextAdvancesOffset + ((options & U_ETO_NO_RECT) ? 0 : kTextRectangle);
        if (load32(rec, dxField, &offDx) && offDx != 0) {
          t.dx.resize(n);
          for (size_t i = 0; i < n; ++i)
            if (!load32(rec, offDx + 4 * i, &t.dx[i]))
              return bad("espaciado de caracteres no válido");
        }
        page->texts.push_back(std::move(t));
        break;
      }
      case U_EMR_EOF:
        sawEof = true;
        break;
      default:
        break;
    }
    off += size;
  }
  if (!sawEof) return bad("falta el registro de fin de archivo");
  return true;
}

}  // namespace kit::print
