#include "kit/print/emf_page.h"

#include <sys/stat.h>
#include <uemf.h>
#include <uemf_safe.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

uint32_t fromColorRef(const U_COLORREF& c) {
  return (uint32_t{c.Red} << 16) | (uint32_t{c.Green} << 8) | c.Blue;
}

U_LOGFONT toLogFont(const EmfFont& f) {
  uint16_t face[U_LF_FACESIZE] = {};
  std::copy_n(f.face.begin(), std::min<size_t>(f.face.size(), U_LF_FACESIZE - 1), face);
  return logfont_set(-std::abs(f.height), 0, 0, 0, f.weight, f.italic, f.underline, f.strikeout,
                     U_ANSI_CHARSET, U_OUT_DEFAULT_PRECIS, U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY,
                     U_DEFAULT_PITCH | U_FF_DONTCARE, face);
}

EmfFont fromLogFont(const U_LOGFONT& lf) {
  EmfFont f;
  size_t n = 0;
  while (n < U_LF_FACESIZE && lf.lfFaceName[n] != 0) ++n;
  f.face.assign(reinterpret_cast<const char16_t*>(lf.lfFaceName), n);
  f.height = std::abs(lf.lfHeight);
  f.weight = lf.lfWeight;
  f.italic = lf.lfItalic != 0;
  f.underline = lf.lfUnderline != 0;
  f.strikeout = lf.lfStrikeOut != 0;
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
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
  const std::optional<uint32_t> value = tables::loadLe32(bytes, off);
  if (value) *v = *value;
  return value.has_value();
}

template <class T>
bool loadStruct(const std::string& buf, size_t off, size_t recordSize, T* out) {
  if (recordSize < sizeof(T)) return false;
  std::memcpy(out, buf.data() + off, sizeof(T));
  return true;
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
      U_LOGFONT lf = toLogFont(text.font);
      uint32_t handle = 0;
      if (!t.append(
              extcreatefontindirectw_set(&handle, t.eht, reinterpret_cast<char*>(&lf), nullptr)) ||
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
    switch (type) {
      case U_EMR_HEADER: {
        U_EMRHEADER h;
        if (off != 0 || !loadStruct(buf, off, size, &h) || h.dSignature != U_ENHMETA_SIGNATURE)
          return bad("cabecera no válida");
        page->widthUnits = h.rclFrame.right - h.rclFrame.left;
        page->heightUnits = h.rclFrame.bottom - h.rclFrame.top;
        page->devicePixelsX = h.szlDevice.cx;
        page->devicePixelsY = h.szlDevice.cy;
        page->deviceMmX = h.szlMillimeters.cx;
        page->deviceMmY = h.szlMillimeters.cy;
        break;
      }
      case U_EMR_EXTCREATEFONTINDIRECTW: {
        uint32_t handle = 0;
        U_LOGFONT lf;
        if (!load32(rec, 8, &handle) || size < 12 + sizeof(U_LOGFONT))
          return bad("fuente no válida");
        std::memcpy(&lf, rec.data() + 12, sizeof lf);
        fonts[handle] = fromLogFont(lf);
        break;
      }
      case U_EMR_SELECTOBJECT: {
        uint32_t handle = 0;
        if (!load32(rec, 8, &handle)) return bad("selección de objeto no válida");
        if (auto it = fonts.find(handle); it != fonts.end()) current = it->second;
        break;
      }
      case U_EMR_DELETEOBJECT: {
        uint32_t handle = 0;
        if (!load32(rec, 8, &handle)) return bad("borrado de objeto no válido");
        fonts.erase(handle);
        break;
      }
      case U_EMR_SETTEXTCOLOR: {
        U_EMRSETTEXTCOLOR c;
        if (!loadStruct(rec, 0, size, &c)) return bad("color no válido");
        rgb = fromColorRef(c.crColor);
        break;
      }
      case U_EMR_EXTTEXTOUTW: {
        U_EMREXTTEXTOUTW r;
        if (!loadStruct(rec, 0, size, &r)) return bad("texto no válido");
        const U_EMRTEXT& et = r.emrtext;
        const size_t n = et.nChars;
        if (et.offString > size || (size - et.offString) / 2 < n) return bad("texto no válido");
        EmfText t;
        t.x = et.ptlReference.x;
        t.y = et.ptlReference.y;
        t.font = current;
        t.rgb = rgb;
        t.lineHeight = r.rclBounds.bottom - r.rclBounds.top;
        t.text.resize(n);
        for (size_t i = 0; i < n; ++i) {
          const auto* p = reinterpret_cast<const uint8_t*>(rec.data() + et.offString + 2 * i);
          t.text[i] = static_cast<char16_t>(tables::decodeLe(p, 2));
        }
        uint32_t offDx = 0;
        const size_t dxField = sizeof(U_EMREXTTEXTOUTW) + ((et.fOptions & U_ETO_NO_RECT) ? 0 : 16);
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
