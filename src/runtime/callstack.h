// The program's procedure call stack, for the "Called from" lines of the error report.
//
// Every procedure of the program opens with a frame, and takes the site of its call as a
// defaulted last parameter that it hands to the frame:
//
//   void DIARIO(rt::CallSite site = {}) {
//     rt::ProcedureFrame frame("DIARIO", site);
//     ...
//   }
//
// An action block opens a frame named "(b)" + its defining procedure (actionBlockName("DIARIO")).
// Each frame holds the line last reached in it: the line of its own declaration at first, then
// the line of each call into the engine, the kit or another procedure made from it. Facade
// functions of the engine and the kit take a defaulted `rt::CallSite site = {}` parameter and call
// noteLine(site) before they can fail; a facade that calls another facade hands its own site on,
// so the line stays the caller's in the program, never one inside the engine or the kit.
//
// A line is written only into the frame that made the call: the innermost frame takes the lines
// of its own source file only, so a helper in another file that does not hand its caller's site
// on leaves the frame at its own last line, never at a line of that other file. Code that the kit
// calls back (a list's cells and colours) runs in an action block of its own, so its lines name it
// and not whatever procedure the kit happened to be running beneath.
//
// Single-threaded: the stack belongs to the user-interface thread (each thread has its own).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/callsite.h"

namespace rt {

// Records the site's line in the innermost frame; nothing when there is no frame or no line.
void noteLine(CallSite site);

// A scope object: pushes a frame on construction and pops it on destruction (also during stack
// unwinding). Construction first notes the caller's site in the frame beneath, so that frame
// shows the line of the call. Not copyable or movable: frames live on the C++ stack, LIFO.
class ProcedureFrame {
 public:
  explicit ProcedureFrame(std::string name, CallSite caller = CallSite::none(), CallSite here = {});
  ~ProcedureFrame();
  ProcedureFrame(const ProcedureFrame&) = delete;
  ProcedureFrame& operator=(const ProcedureFrame&) = delete;
};

// "(b)" followed by the defining procedure's name: the frame name of an action block.
std::string actionBlockName(std::string_view procedure);

// An action block defined by `procedure`: `body` run inside a frame named
// actionBlockName(procedure), so the error log names it and rt::procedureName() gives its help
// key ("(b)MAIN"). The frame's line is that of the block's definition until the body calls on.
// A block whose body gives a result (a list's cell) hands it back.
template <class Body>
std::function<std::invoke_result_t<const Body&>()> actionBlock(std::string_view procedure,
                                                               Body body, CallSite here = {}) {
  return [name = actionBlockName(procedure), body = std::move(body), here] {
    ProcedureFrame frame(name, CallSite::none(), here);
    return body();
  };
}

// The name of the running procedure (the innermost frame; inside an action block "(b)" + its
// defining procedure); empty when no frame is open.
std::string procedureName();

// "Called from NAME(LINE)" for each frame, innermost first, down to the outermost (MAIN).
std::vector<std::string> callStackLines();
size_t callStackDepth();

}  // namespace rt
