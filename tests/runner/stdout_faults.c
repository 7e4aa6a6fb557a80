/* Preloaded into the show: every Nth write to standard output fails the way
 * a terminal or a signal can make it fail, for a whole run.
 *
 * Environment:
 *   STDOUT_FAULT=eagain|eintr|short   what the faulty write does: fail with
 *       EAGAIN or EINTR having written nothing, or write half of its bytes
 *   STDOUT_FAULT_EVERY=n   every nth write to descriptor 1 is faulty
 *   STDOUT_FAULT_LOG=path  one line per fault: how many bytes had gone out
 *       before it
 * Only writes that reach the C library's write() through the dynamic linker
 * are seen.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static unsigned long long writes, bytes_out;

static ssize_t real_write(int fd, const void* buffer, size_t count) {
    return syscall(SYS_write, fd, buffer, count);
}

static void log_fault(void) {
    static int log_fd = -2;
    if (log_fd == -2) {
        const char* path = getenv("STDOUT_FAULT_LOG");
        log_fd = path != NULL ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (log_fd < 0) return;
    char line[32];
    const int n = snprintf(line, sizeof line, "%llu\n", bytes_out);
    real_write(log_fd, line, (size_t)n);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (fd != 1 || count == 0) return real_write(fd, buffer, count);
    const char* kind = getenv("STDOUT_FAULT");
    const char* every_text = getenv("STDOUT_FAULT_EVERY");
    const unsigned long long every = every_text != NULL ? strtoull(every_text, NULL, 10) : 0;
    const int faulty = kind != NULL && every > 0 && ++writes % every == 0;
    if (faulty && strcmp(kind, "short") == 0 && count > 1) {
        log_fault();
        const ssize_t n = real_write(fd, buffer, count / 2);
        if (n > 0) bytes_out += (unsigned long long)n;
        return n;
    }
    if (faulty && (strcmp(kind, "eagain") == 0 || strcmp(kind, "eintr") == 0)) {
        log_fault();
        errno = kind[1] == 'a' ? EAGAIN : EINTR;
        return -1;
    }
    const ssize_t n = real_write(fd, buffer, count);
    if (n > 0) bytes_out += (unsigned long long)n;
    return n;
}
