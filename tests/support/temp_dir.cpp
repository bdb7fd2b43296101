/*
 * Creates a uniquely named folder under the system temporary folder with mkdtemp, optionally makes
 * it current, and on destruction returns to the previous folder and removes the tree, ignoring
 * errors; also reads or writes whole files in binary.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testing_support {

ScopedTempDir::ScopedTempDir(Chdir chdir) {
  std::string base = std::filesystem::temp_directory_path().string();
  // mkdtemp needs a writable, nul-terminated buffer ending in six X characters, which it replaces
  // in place.
  std::vector<char> pattern(base.begin(), base.end());
  const std::string suffix = "/tallomir-test-XXXXXX";
  pattern.insert(pattern.end(), suffix.begin(), suffix.end());
  pattern.push_back('\0');
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern.data();
  if (chdir == Chdir::kYes) {
    // previous_ is filled only here, so the destructor changes folder back only after a chdir.
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

ScopedTempDir::~ScopedTempDir() {
  // The error_code overloads keep the destructor from throwing; a failure leaves the folder in
  // place silently.
  std::error_code ec;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after writing, so a file that could not be opened also throws.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testing_support
