// The program's own source lines, for tests that check the "Called from" lines of the error box
// against the line that makes a call. Header only; TALLOMIR_SOURCE_DIR names the source tree.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace testing_support {

// The 1-based number of the first line of `file` (relative to the source tree) from line `from`
// on that holds `text`; a test failure and 0 when none does.
inline int sourceLine(const std::string& file, const std::string& text, int from = 1) {
  std::ifstream in(std::string(TALLOMIR_SOURCE_DIR) + "/" + file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (n >= from && line.find(text) != std::string::npos) return n;
  ADD_FAILURE() << "no line of " << file << " holds " << text;
  return 0;
}

}  // namespace testing_support
