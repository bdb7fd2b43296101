// One QApplication for a whole test program, on Qt's offscreen platform with the 1280x1024 screen
// of tests/qt/screen.json (ctest sets the same; this default serves a test program run by hand),
// the fonts the screens name resolved as the program resolves them.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "kit/internal/kit_internal.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM",
              "offscreen:configfile=" TALLOMIR_SOURCE_DIR "/tests/qt/screen.json");
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
    kit::registerFonts();
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "tallomir_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
