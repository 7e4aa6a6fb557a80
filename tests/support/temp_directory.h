// A fresh directory for one test's files, removed with everything in it when
// the handle goes, so a failing test leaves nothing behind.
#pragma once
#include <string>
#include <string_view>

class temp_directory {
  public:
    // Made under $TMPDIR (or /tmp) as beertv-<label>-XXXXXX; the label tells
    // whose directory a leftover one was.
    explicit temp_directory(std::string_view label = "test");
    ~temp_directory();
    temp_directory(const temp_directory&) = delete;
    temp_directory& operator=(const temp_directory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};
