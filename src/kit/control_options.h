// Plain settings shared by the control constructors: where a control sits, which font it uses and
// which colours a cell shows. Positions and sizes are pixels of the parent's client area.
#pragma once

#include <string>

namespace kit {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A control's font; the default is the kit's for controls that name none.
struct Font {
  std::string family = "Arial";
  int points = 9;
  bool bold = false, italic = false, underline = false;
};

struct Rgb {
  int red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

}  // namespace kit
