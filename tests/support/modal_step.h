// Drives a modal window or dialog from inside its own loop: the code under test blocks in the
// window's nested loop, so the test's steps must run from there. `step` runs once `ready` holds
// while a nested loop runs (before that the window is still being shown); after ten seconds of
// waiting the test fails instead of hanging. Header only: for test programs that link Qt.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

namespace testing_support {

inline void whenModalReady(std::function<bool()> ready, std::function<void()> step,
                           std::string what) {
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, ready, step, what] {
    if (QThread::currentThread()->loopLevel() > 0 && ready()) {
      timer->stop();
      timer->deleteLater();
      step();
      return;
    }
    if (clock->elapsed() > 10000) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << what << " never became ready";
    }
  });
  timer->start();
}

}  // namespace testing_support
