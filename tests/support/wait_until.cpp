/*
 * Polls on the calling thread against a steady clock, so setting the system time cannot move the
 * deadline.
 */
#include "support/wait_until.h"

#include <thread>

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Comes before the deadline test, so even a zero timeout checks once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}
