// Velkora QR: takes no option of its own; arguments are accepted and ignored.
#include <exception>

#include "lib/run.h"

int main() {
  try {
    velkora::run();
  } catch (const std::exception& e) {
    velkora::report_fatal("main", e.what());
    return 101;
  }
}
