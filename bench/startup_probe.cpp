// Start-up time of the show: from exec to its first typed character (the
// first character written after the intro saved the cursor), in file mode in
// a scratch directory. Prints one line per run, in milliseconds, then the median.
//   startup_probe BEERTV [RUNS [TIME]]
// With a TIME, the show is started there (--at TIME) and the time runs to its
// first picture: the whole television, the first bytes after the line about
// rada.wav (everything before the moment is computed unseen).

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr char ANNOUNCEMENT[] = "Passing beer to rada.wav\n";

// Milliseconds from exec to the first typed character (or, started at a
// moment, the first picture), or -1.
double one_run(const char* binary, const char* at) {
    char directory[] = "/tmp/beertv-startup-XXXXXX";
    if (mkdtemp(directory) == nullptr) return -1;
    int out[2];
    if (pipe(out) != 0) return -1;
    const double started = now_seconds();
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        if (chdir(directory) != 0) _exit(127);
        if (at != nullptr)
            execl(binary, binary, "-d", "--at", at, static_cast<char*>(nullptr));
        else
            execl(binary, binary, "-d", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // The intro saves the cursor with ESC [ s, then types each character after ESC [ u.
    std::string seen;
    double typed = -1;
    char buffer[4096];
    ssize_t n;
    while (typed < 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) {
        seen.append(buffer, size_t(n));
        if (at != nullptr) {
            if (seen.size() > std::strlen(ANNOUNCEMENT)) typed = (now_seconds() - started) * 1000.0;
            continue;
        }
        const size_t saved = seen.find("\x1b[s");
        if (saved == std::string::npos) continue;
        const size_t restore = seen.find("\x1b[u", saved);
        if (restore == std::string::npos) continue;
        // Then optional moves ESC [ n C / ESC [ n B, then the character.
        size_t i = restore + 3;
        while (i < seen.size() && seen[i] == '\x1b') {
            const size_t end = seen.find_first_of("CB", i);
            if (end == std::string::npos) break;
            i = end + 1;
        }
        if (i < seen.size() && seen[i] != '\x1b') typed = (now_seconds() - started) * 1000.0;
    }
    kill(child, SIGTERM);
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return typed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BEERTV [RUNS [TIME]]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const char* at = argc > 3 ? argv[3] : nullptr;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = one_run(argv[1], at);
        if (ms < 0) {
            std::fprintf(stderr, "run %d: no typed character seen\n", i + 1);
            return 1;
        }
        std::printf("run %d: %.1f ms\n", i + 1, ms);
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.1f ms, min %.1f ms, max %.1f ms\n", times[times.size() / 2], times.front(), times.back());
    return 0;
}
