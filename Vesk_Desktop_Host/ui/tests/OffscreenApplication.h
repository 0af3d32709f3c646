#pragma once

// Test helper: the one QApplication of a widgets test binary, on the offscreen platform (no
// display needed). Made at the first call, before any window or model; every test file of the
// binary that calls it gets that same application.

#include <QApplication>

#include <stdlib.h>

namespace vesk::host::ui::testing {

inline QApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "vesk_host_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace vesk::host::ui::testing
