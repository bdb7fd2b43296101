/*
 * Lets a test run a function in a forked child and step with it through two pipes. Each
 * ChildChannel reads one pipe and writes the other, and one byte is one step. The constructor
 * forks. The child closes every other descriptor, runs the body and leaves with _exit, while the
 * parent keeps the opposite ends. join() reaps the child and closes the parent's channel. The
 * destructor kills a child never joined.
 */
#include "support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

void ChildChannel::signal() {
  char c = 's';
  // Retries only on EINTR; other write errors are ignored.
  while (::write(writeFd_, &c, 1) < 0 && errno == EINTR) {
  }
}

// Each call consumes exactly one byte, so signals sent ahead are counted, not merged. After EINTR
// the full timeout starts again. A closed other end makes read return 0, which gives false.
bool ChildChannel::waitFor(int timeoutMs) {
  struct pollfd p {
    readFd_, POLLIN, 0
  };
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c;
    ssize_t n = ::read(readFd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

void ChildChannel::close() {
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
  // Resetting to -1 makes a second close() do nothing.
  readFd_ = writeFd_ = -1;
}

ChildProcess::ChildProcess(std::function<int(ChildChannel&)> body) {
  // toChild carries the parent's signals to the child, and toParent carries the child's back.
  int toChild[2];
  int toParent[2];
  if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(toChild[1]);
    ::close(toParent[0]);
    // Open descriptions inherited from the parent would keep the parent's share and byte-range
    // locks alive in the child after the parent closed its File; the child drops its copies.
    for (int fd = 3; fd < 1024; ++fd) {
      // Closes descriptors 3 to 1023 except the child's two pipe ends.
      if (fd != toChild[0] && fd != toParent[1]) ::close(fd);
    }
    ChildChannel own(toChild[0], toParent[1]);
    // 99 is the exit code both when body throws and when it never sets a code.
    int code = 99;
    try {
      code = body(own);
    } catch (...) {
      code = 99;
    }
    ::_exit(code);
  }
  ::close(toChild[0]);
  ::close(toParent[1]);
  // The parent reads toParent and writes toChild, the reverse of the child's channel.
  channel_ = ChildChannel(toParent[0], toChild[1]);
}

int ChildProcess::join() {
  if (pid_ <= 0) return -1;
  int status = 0;
  // After a successful wait, pid_ is -1, so a second join() returns -1 at once. A child killed by
  // SIGKILL (9) returns 137.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  channel_.close();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    join();
  }
  channel_.close();
}

}  // namespace testing_support
