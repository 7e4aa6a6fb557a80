#include "common/planted_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int LOOKS = 3;

// The directory holding the path's last part.
bool stat_parent(const char* path, struct stat* status) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return stat(".", status) == 0;
    if (slash == path) return stat("/", status) == 0;
    char parent[4096];
    const size_t length = size_t(slash - path);
    if (length >= sizeof parent) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(parent, path, length);
    parent[length] = '\0';
    return stat(parent, status) == 0;
}

bool may_follow(const struct stat& directory, const struct stat& link) {
    constexpr mode_t SHARED = S_ISVTX | S_IWOTH;
    if ((directory.st_mode & SHARED) != SHARED) return true;
    return link.st_uid == directory.st_uid || link.st_uid == geteuid();
}

}  // namespace

int open_refusing_planted_links(const char* path, int flags, mode_t mode) {
    for (int look = 0; look < LOOKS; ++look) {
        const int fd = open(path, flags | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != ELOOP) return fd;
        struct stat link, directory;
        if (lstat(path, &link) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile: look again
            return -1;
        }
        // Replaced by something else meanwhile: look again rather than follow
        // whatever stands there next.
        if (!S_ISLNK(link.st_mode)) continue;
        if (!stat_parent(path, &directory)) return -1;
        if (!may_follow(directory, link)) {
            errno = EACCES;
            return -1;
        }
        // Only its owner, the directory's owner or root may replace this
        // link now, and the rule trusts each of them.
        return open(path, flags, mode);
    }
    errno = EACCES;
    return -1;
}
