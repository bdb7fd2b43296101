// One recorded print page as a Windows enhanced metafile (EMF), written and read back through
// libuemf.
//
// The page's reference device has one pixel per 0.01 mm, so positions given in millimetres stay
// exact: the header's frame (0.01 mm) and bounds (pixels) use the same numbers, and a text at
// row r mm, column c mm has its reference point at (100 c, 100 r). Texts are drawn with their
// top-left corner at the reference point (text alignment top-left) on a transparent background.
//
// Records written, in this order:
//   EMR_HEADER            bounds of all texts, frame = the paper, device = paper in pixels and mm
//   EMR_SETBKMODE         transparent
//   EMR_SETTEXTALIGN      top-left
//   per text: EMR_EXTCREATEFONTINDIRECTW + EMR_SELECTOBJECT (+ EMR_DELETEOBJECT of the font it
//             replaces) when the font changes, EMR_SETTEXTCOLOR when the colour changes,
//             EMR_EXTTEXTOUTW with the text as UTF-16 and the advance of each character
//   EMR_EOF
//
// The reader accepts any well-formed EMF: records it does not draw are skipped, and a damaged file
// gives an error naming the file and the offset of the bad record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit::print {

inline constexpr int kEmfUnitsPerMm = 100;

// A font as a LOGFONT holds it: height is the character height (em) in device units.
struct EmfFont {
  std::u16string face;
  int32_t height = 0;
  int32_t weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
  bool operator==(const EmfFont&) const = default;
};

struct EmfText {
  int32_t x = 0;  // device units from the paper's left edge
  int32_t y = 0;  // device units from the paper's top edge
  std::u16string text;
  EmfFont font;
  uint32_t rgb = 0;          // 0xRRGGBB
  std::vector<uint32_t> dx;  // advance of each UTF-16 unit, device units
  int32_t lineHeight = 0;    // device units, for the text's bounds
};

struct EmfPage {
  int32_t widthUnits = 0;   // paper width, device units (= 0.01 mm)
  int32_t heightUnits = 0;  // paper height
  // Read back from the header: reference device in pixels and in millimetres.
  int32_t devicePixelsX = 0, devicePixelsY = 0;
  int32_t deviceMmX = 0, deviceMmY = 0;
  std::vector<EmfText> texts;
};

// Writes the page to path, replacing it. Returns false with *error set when it cannot.
bool writeEmfPage(const std::string& path, const EmfPage& page, std::string* error);

// Reads a page written by writeEmfPage (or any EMF holding such records).
bool readEmfPage(const std::string& path, EmfPage* page, std::string* error);

// The cause of a failed system call as the print system's messages give it ("disco lleno"),
// UTF-8 like their other texts.
std::string systemCause(int err);

}  // namespace kit::print
