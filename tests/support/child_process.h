// Runs a function in a forked child process, for tests of what two running copies of the
// program see of each other's opens and locks. Parent and child step through a test together
// over two pipes: one side calls signal(), the other waitFor() until that signal arrives.
//
//   ChildProcess child([](ChildChannel& ch) {
//     ... open, lock ...
//     ch.signal();       // tell the parent the lock is held
//     ch.waitFor();      // until the parent has checked
//     return 0;          // the child's exit code
//   });
//   child.channel().waitFor();
//   ... check from the parent ...
//   child.channel().signal();
//   EXPECT_EQ(child.join(), 0);
//
// The child starts with none of the parent's open files (only standard input, output and error
// and its channel), so what it holds it opened itself, as another running copy would: open files
// inside the function, not before the fork. The child never returns into the test framework: it
// ends with _exit(its result), and with exit code 99 when the function throws. Use plain checks
// that return a code in the child.
#pragma once

#include <sys/types.h>

#include <functional>

namespace testing_support {

class ChildChannel {
 public:
  ChildChannel() = default;
  ChildChannel(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  // Sends one step signal to the other side.
  void signal();
  // Waits for the other side's next signal; false when the other side is gone or
  // `timeoutMs` passed.
  bool waitFor(int timeoutMs = 10000);
  void close();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

class ChildProcess {
 public:
  explicit ChildProcess(std::function<int(ChildChannel&)> body);
  ~ChildProcess();  // kills and reaps a child that was not joined
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ChildChannel& channel() { return channel_; }
  // Waits for the child to end; its exit code, or 128 + signal number when a signal ended it.
  int join();

 private:
  pid_t pid_ = -1;
  ChildChannel channel_;
};

}  // namespace testing_support
