#include "runtime/callstack.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "callstack_elsewhere.h"
#include "runtime/arith.h"
#include "runtime/error.h"

namespace rt {
namespace {

// Lines the procedures below are at when they call on; filled in as they run.
int gOperationLine = 0;
int gInnerCallLine = 0;

struct Raised : std::runtime_error {
  std::vector<std::string> lines;
  explicit Raised(std::vector<std::string> l) : std::runtime_error("raised"), lines(std::move(l)) {}
};

// Stands for a facade of the engine or the kit: notes its caller's line, then fails.
void failingOperation(CallSite site = {}) {
  noteLine(site);
  ErrorRecord record;
  record.description = "fails";
  raiseError(record);
}

void INNER(CallSite site = {}) {
  ProcedureFrame frame("INNER", site);
  gOperationLine = __LINE__ + 1;
  failingOperation();
}

void OUTER(CallSite site = {}) {
  ProcedureFrame frame("OUTER", site);
  gInnerCallLine = __LINE__ + 1;
  INNER();
}

class CallStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = setErrorHandler([](const ErrorRecord& record) -> ErrorAction {
      if (isQuiet(record)) return ErrorAction::kDefault;
      throw Raised(callStackLines());
    });
  }
  void TearDown() override {
    setErrorHandler(previous_);
    EXPECT_EQ(callStackDepth(), 0u);
  }

 private:
  ErrorHandler previous_;
};

TEST_F(CallStackTest, AFailureTwoFramesDeepListsEveryProcedureWithItsLine) {
  std::vector<std::string> lines;
  {
    ProcedureFrame frame("MAIN");
    int outerCallLine = __LINE__ + 2;
    try {
      OUTER();
    } catch (const Raised& raised) {
      lines = raised.lines;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Called from INNER(" + std::to_string(gOperationLine) + ")",
                         "Called from OUTER(" + std::to_string(gInnerCallLine) + ")",
                         "Called from MAIN(" + std::to_string(outerCallLine) + ")",
                     }));
    // The frames of OUTER and INNER were popped by the unwinding.
    EXPECT_EQ(callStackDepth(), 1u);
  }
}

TEST_F(CallStackTest, AFrameShowsItsOwnLineUntilItCallsOn) {
  ProcedureFrame frame(actionBlockName("DIARIO"));
  int frameLine = __LINE__ - 1;
  EXPECT_EQ(callStackLines(),
            std::vector<std::string>{"Called from (b)DIARIO(" + std::to_string(frameLine) + ")"});
  noteLine(CallSite::none());
  EXPECT_EQ(callStackLines().front(), "Called from (b)DIARIO(" + std::to_string(frameLine) + ")");
  int divideLine = __LINE__ + 1;
  EXPECT_EQ(divide(1, 0), 0.0);
  EXPECT_EQ(callStackLines().front(), "Called from (b)DIARIO(" + std::to_string(divideLine) + ")");
}

TEST_F(CallStackTest, NoFrameNoLines) {
  noteLine(CallSite{});
  EXPECT_TRUE(callStackLines().empty());
  EXPECT_EQ(procedureName(), "");
}

// The help keys are built from it inside the toolbar actions.
TEST_F(CallStackTest, TheRunningProcedureIsTheInnermostFrame) {
  ProcedureFrame outer("MAIN");
  {
    ProcedureFrame block(actionBlockName("MAIN"));
    EXPECT_EQ(procedureName(), "(b)MAIN");
  }
  EXPECT_EQ(procedureName(), "MAIN");
}

// A block runs later, inside a frame of its own above whatever runs it: the help key is its
// name, and its line is where it was defined until its body calls on.
TEST_F(CallStackTest, AnActionBlockRunsInAFrameNamedAfterItsProcedure) {
  ProcedureFrame outer("MAIN");
  std::vector<std::string> seen;
  const int definedLine = __LINE__ + 1;
  std::function<void()> block = actionBlock("DIARIO", [&] {
    seen.push_back(procedureName());
    seen.push_back(callStackLines().front());
  });
  block();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "(b)DIARIO", "Called from (b)DIARIO(" + std::to_string(definedLine) + ")"}));
  EXPECT_EQ(procedureName(), "MAIN");
  EXPECT_EQ(callStackDepth(), 1u);
}

// The "Called from" lines of the error box: each names the procedure and the line that made the
// call, whether the failing call is made in the procedure, by a helper of another file, or in a
// block that a control calls back from beneath the procedure; never a line of another file.
TEST_F(CallStackTest, EveryLineNamesTheProcedureAndLineThatMadeTheCall) {
  static int diarioLine = 0, blockLine = 0;
  struct BoxCase {
    const char* name;
    void (*failInDiario)();
    bool inBlock;  // the failure's own line is a "(b)DIARIO" one above DIARIO's
  };
  const BoxCase cases[] = {
      {"a facade called in the procedure",
       [] {
         diarioLine = __LINE__ + 1;
         elsewhere::failingOperation();
       },
       false},
      // Its lines are not the procedure's: the frame keeps its last line of its own.
      {"a helper of another file keeping its own site",
       [] {
         diarioLine = __LINE__ + 1;
         divide(1, 0);
         elsewhere::helperKeepingItsOwnSite();
       },
       false},
      {"a helper of another file handing the site on",
       [] {
         diarioLine = __LINE__ + 1;
         elsewhere::helperHandingTheSiteOn();
       },
       false},
      {"a cell block called back beneath the procedure",
       [] {
         const std::function<double()> cell = actionBlock("DIARIO", [] {
           blockLine = __LINE__ + 1;
           elsewhere::failingOperation();
           return 1.0;
         });
         diarioLine = __LINE__ + 1;
         divide(1, 0);  // the procedure's last call before the control calls back
         cell();
       },
       true},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProcedureFrame main("MAIN");
    const int mainLine = __LINE__ - 1;
    std::vector<std::string> lines;
    try {
      ProcedureFrame diario("DIARIO");
      c.failInDiario();
    } catch (const Raised& raised) {
      lines = raised.lines;
    }
    const auto at = [](const char* name, int line) {
      return "Called from " + std::string(name) + "(" + std::to_string(line) + ")";
    };
    std::vector<std::string> expected;
    if (c.inBlock) expected.push_back(at("(b)DIARIO", blockLine));
    expected.push_back(at("DIARIO", diarioLine));
    expected.push_back(at("MAIN", mainLine));
    EXPECT_EQ(lines, expected);
  }
}

TEST(Divide, ZeroDivisorRaisesTheQuietErrorAndGivesZero) {
  std::vector<ErrorRecord> seen;
  auto previous = setErrorHandler([&](const ErrorRecord& record) {
    seen.push_back(record);
    return ErrorAction::kRetry;
  });
  EXPECT_EQ(divide(7, 2), 3.5);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(divide(7, 0), 0.0);
  EXPECT_EQ(divide(-7, -0.0), 0.0);
  setErrorHandler(previous);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, ErrorKind::kZeroDivision);
  EXPECT_TRUE(seen[0].canDefault);
  EXPECT_TRUE(isQuiet(seen[0]));
}

}  // namespace
}  // namespace rt
