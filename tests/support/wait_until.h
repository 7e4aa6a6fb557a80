// Waiting for something another process does, with a deadline, never a
// fixed sleep: a loaded machine only makes the wait longer.
#pragma once
#include <chrono>
#include <functional>

using namespace std::chrono_literals;

// Checks the condition every interval until it holds (true) or the timeout
// has passed (false).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = 10ms);
