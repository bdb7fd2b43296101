// A fresh temporary folder for one test, removed with everything in it when the scope ends.
// With Chdir::kYes the process works inside it meanwhile (as the program works in its working
// folder) and returns to the previous current folder at the end.
#pragma once

#include <string>

namespace testing_support {

class ScopedTempDir {
 public:
  enum class Chdir { kNo, kYes };
  explicit ScopedTempDir(Chdir chdir = Chdir::kNo);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // Absolute path, without a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
  std::string previous_;  // current folder before a chdir; empty when none was made
};

// Whole-file helpers for fixtures (abort the test program on failure).
std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& bytes);

}  // namespace testing_support
