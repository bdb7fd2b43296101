/*
 * Holds the single settings object in a function-local static and builds the program's start-up
 * values.
 */
#include "runtime/settings.h"

namespace rt {

Settings& settings() {
  static Settings current;
  return current;
}

Settings programSettings(int currentYear) {
  Settings s;
  s.kitLanguage = "ES";
  s.deletedHidden = true;
  s.dateFormat = "dd-mm-yyyy";
  // The two-digit-year window starts 50 years before the given year.
  s.centuryWindowStart = currentYear - 50;
  s.balloonTooltips = true;
  s.listRecordCoupling = true;
  s.enterMovesOn = true;
  return s;
}

}  // namespace rt
