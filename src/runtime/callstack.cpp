#include "runtime/callstack.h"

#include <cstring>
#include <utility>

namespace rt {
namespace {

struct Frame {
  std::string name;
  int line = 0;
  const char* file = nullptr;  // where the frame was opened; nullptr takes a line from anywhere
};

bool sameFile(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

std::vector<Frame>& frames() {
  thread_local std::vector<Frame> stack;
  return stack;
}

}  // namespace

void noteLine(CallSite site) {
  auto& stack = frames();
  if (stack.empty() || site.line == 0) return;
  Frame& innermost = stack.back();
  // A line of another file is not the innermost procedure's: a helper elsewhere that calls on
  // without handing its caller's site on leaves the frame at the line that called the helper.
  if (innermost.file && !sameFile(innermost.file, site.file)) return;
  innermost.line = site.line;
}

ProcedureFrame::ProcedureFrame(std::string name, CallSite caller, CallSite here) {
  noteLine(caller);
  frames().push_back(Frame{std::move(name), here.line, here.line != 0 ? here.file : nullptr});
}

ProcedureFrame::~ProcedureFrame() { frames().pop_back(); }

std::string actionBlockName(std::string_view procedure) { return "(b)" + std::string(procedure); }

std::string procedureName() {
  const auto& stack = frames();
  return stack.empty() ? std::string() : stack.back().name;
}

std::vector<std::string> callStackLines() {
  const auto& stack = frames();
  std::vector<std::string> lines;
  lines.reserve(stack.size());
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    lines.push_back("Called from " + it->name + "(" + std::to_string(it->line) + ")");
  }
  return lines;
}

size_t callStackDepth() { return frames().size(); }

}  // namespace rt
