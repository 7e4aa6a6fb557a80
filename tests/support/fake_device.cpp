#include "support/fake_device.h"

#include <cstdlib>

std::vector<std::string> fake_device_env(const std::vector<std::string>& settings) {
    // A sanitized show would refuse a library preloaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env{
        std::string("LD_PRELOAD=") + FAKE_DSP_LIBRARY,
        std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0"};
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}
