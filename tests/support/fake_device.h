// Runs of the show against the fake OSS device (tests/audio/fake_dsp.c), a
// library preloaded in front of the C library's open, ioctl and write. Its
// settings and the counts it keeps are described in fake_dsp.h.
#pragma once
#include <string>
#include <vector>

// Environment for a run against the fake device, with its settings such as
// "FAKE_DSP_FAIL=SPEED".
std::vector<std::string> fake_device_env(const std::vector<std::string>& settings = {});
