/*
 * Obtains the server's ssh private key from a path, creating the file when none exists. Opening
 * comes first: a file that opens is checked, read and parsed through that one descriptor, and its
 * result is final, good or bad. Only a missing file leads to generating a key, and losing the race
 * to install it leads back to opening. Results carry either a key the caller must free or an error
 * text.
 */
#include "channel/ssh_host_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/write_all.h"

namespace {

// Host keys are a few KiB at most; anything bigger is not one.
constexpr size_t MAX_KEY_FILE_BYTES = 64 * 1024;

std::string errno_text(int error) { return std::strerror(error); }

// Borrows the key and frees both libssh allocations itself. An empty string means the hash or its
// text could not be made; callers still return the key then.
std::string fingerprint_of(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    if (text == nullptr) return "";
    std::string result = text;
    ssh_string_free_char(text);
    return result;
}

// Reads the key through the descriptor it was checked on, so the file
// checked is the file used.
host_key_result load_key(int fd, const std::string& path) {
    host_key_result result;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        result.error = path + ": " + errno_text(errno);
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.error = "the ssh host key " + path + " is not a regular file";
        return result;
    }
    // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 leaves 0.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        result.error = "the ssh host key " + path + " is open to others (mode " + mode +
                       "); it must be private to its owner: chmod 600 " + path;
        return result;
    }
    if (static_cast<size_t>(status.st_size) > MAX_KEY_FILE_BYTES) {
        result.error = "the ssh host key " + path + " is too big to be a key";
        return result;
    }
    std::string text(static_cast<size_t>(status.st_size), '\0');
    size_t got = 0;
    // Reads may be short or interrupted, so this loops; an early end or an error leaves a shorter
    // text for the parser to judge.
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    // With neither passphrase nor callback given, an encrypted key fails here instead of
    // prompting.
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &result.key) != SSH_OK) {
        result.key = nullptr;
        result.error = "the ssh host key " + path + " is not a private key without a passphrase";
        return result;
    }
    result.fingerprint = fingerprint_of(result.key);
    return result;
}

// Writes a new key beside the final name and links it into place, so no
// half-written key is ever found under the name, and of two instances
// starting together one makes the key and the other uses it.
host_key_result make_key(const std::string& path) {
    // Has three outcomes: a key, an error, or neither, which tells the caller that another
    // instance's file already holds the name.
    host_key_result result;
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
        result.error = "could not make an ssh host key";
        return result;
    }
    char* text = nullptr;
    if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
        ssh_key_free(key);
        result.error = "could not write out the new ssh host key";
        return result;
    }
    const std::string temporary = path + ".new-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.error = "could not make the ssh host key " + path + ": " + errno_text(errno);
    } else {
        // The umask can strip bits from the mode given to open, so fchmod sets exactly 0600. The
        // fsync comes before the link, so the name never appears ahead of the flushed contents.
        const bool written = fchmod(fd, 0600) == 0 && write_all(fd, text, std::strlen(text)) == 0 && fsync(fd) == 0;
        // Saved now because close may overwrite errno.
        const int write_error = errno;
        close(fd);
        if (!written) {
            result.error = "could not write the ssh host key " + path + ": " + errno_text(write_error);
        } else if (link(temporary.c_str(), path.c_str()) == 0) {
            // Ownership passes to the result; clearing the local pointer keeps the shared cleanup
            // below from freeing the returned key.
            result.key = key;
            key = nullptr;
            result.made = true;
            result.fingerprint = fingerprint_of(result.key);
        } else if (errno != EEXIST) {
            result.error = "could not make the ssh host key " + path + ": " + errno_text(errno);
        }
        // After a successful link this drops only the extra name; the file stays under its final
        // one.
        unlink(temporary.c_str());
    }
    ssh_string_free_char(text);
    ssh_key_free(key);
    return result;
}

}  // namespace

host_key_result load_or_make_host_key(const std::string& path) {
    // The second round is for a lost race: it normally opens the file the winner linked.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            host_key_result result = load_key(fd, path);
            close(fd);
            return result;
        }
        if (errno != ENOENT) {
            host_key_result result;
            result.error = "could not open the ssh host key " + path + ": " + errno_text(errno);
            return result;
        }
        host_key_result made = make_key(path);
        // Someone else linked a key in first: theirs is the one to use.
        if (made.key != nullptr || !made.error.empty()) return made;
    }
    host_key_result result;
    result.error = "could not make the ssh host key " + path;
    return result;
}
