/*
 * Swaps descriptor 1 for a temporary file and back, with saved_ at -1 once stdout is restored.
 */
#include "support/stdout_capture.h"

#include <unistd.h>

stdout_capture::stdout_capture() {
    // Text buffered before the capture must go to the old target, not into the file.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    file_ = std::tmpfile();
    dup2(fileno(file_), STDOUT_FILENO);
}

stdout_capture::~stdout_capture() {
    restore();
    if (file_ != nullptr) std::fclose(file_);
}

std::string stdout_capture::finish() {
    restore();
    std::string text;
    std::rewind(file_);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

void stdout_capture::restore() {
    if (saved_ < 0) return;
    // Pushes the last buffered text into the file before descriptor 1 changes back.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
}
