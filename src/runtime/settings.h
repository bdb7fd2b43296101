// Process-wide runtime settings. The runtime starts with its own defaults; MAIN applies the
// program's values one by one at start-up, and the kit and the table engine read them from here.
// Only what some code reads is a setting: the table engine has one driver, texts are
// Windows-1252 throughout and dates shown as text always carry four-digit years.
// Single-threaded: written only during start-up, read afterwards.
#pragma once

#include <string>

namespace rt {

struct Settings {
  std::string kitLanguage = "EN";       // language of the kit's own texts
  bool deletedHidden = false;           // records marked deleted skipped by positioning
  std::string dateFormat = "mm/dd/yy";  // pattern of the date pickers' texts
  int centuryWindowStart = 1900;        // first year of the two-digit-year window
  bool balloonTooltips = false;         // the kit's control tooltips as balloons
  bool listRecordCoupling = false;      // moving a table list's selection moves its record
  bool enterMovesOn = false;            // Enter runs the control's Enter action, then moves on
};

// The settings in force; MAIN writes through this reference.
Settings& settings();

// The values MAIN applies, in the order of the fields above; the window starts 50 years before
// the given current year.
Settings programSettings(int currentYear);

}  // namespace rt
