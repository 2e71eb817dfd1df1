// The threads an analysis starts beside the one that called it.
#pragma once

#include <thread>
#include <utility>

#include "support/interrupt.h"

namespace kv {

// A thread running `body`, joined when it is destroyed. Interrupts (and the
// other signals that end the program like one) are left to the calling
// thread, so that the handler that stops every git runs there.
template <typename Body>
std::jthread helper_thread(Body&& body) {
  InterruptsHeldOff held_off;
  return std::jthread(std::forward<Body>(body));
}

}  // namespace kv
