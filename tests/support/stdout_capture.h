// Collects what the code under test writes to stdout (through stdio) in a
// temporary file, for comparison byte by byte.
#pragma once
#include <cstdio>
#include <string>

class stdout_capture {
  public:
    stdout_capture();
    ~stdout_capture();
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;

    // Ends the capture and returns everything written during it.
    std::string finish();

  private:
    void restore();
    int saved_ = -1;
    FILE* file_ = nullptr;
};
