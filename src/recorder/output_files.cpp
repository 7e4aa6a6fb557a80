/*
 * Claims one folder for a run, creates files there under hidden random names and renames each when
 * it is complete. claim_output_directory comes first, because publish and make_page_folder work
 * through the locked descriptor it stores. Each new file's path goes into a fixed table and leaves
 * it once publish has renamed the file; discard_partial_files deletes what the table still lists.
 * That may happen in a signal handler, so creating and publishing hold signals back while they
 * touch the table. An earlier recording stays in place until the first publish.
 */
#include "recorder/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Fixed storage, so that a signal handler can walk it without allocating.
constexpr size_t MAX_PARTIAL_FILES = 8;
constexpr size_t MAX_PATH_BYTES = 4096;
std::array<std::array<char, MAX_PATH_BYTES>, MAX_PARTIAL_FILES> partial_paths{};

// The claimed folder, locked for the whole run, and whether the earlier
// recording in it has been removed yet.
int directory_lock = -1;
// Set by the first publish, so that later ones don't delete the files this run has already put in
// place.
bool earlier_recording_removed = false;
// The page's folder when this run made it (empty otherwise), in fixed
// storage for the signal handler.
std::array<char, MAX_PATH_BYTES> made_page_folder{};

constexpr char PARTIAL_MARK[] = ".partial-";
constexpr int RANDOM_CHARACTERS = 12;
constexpr int CREATE_ATTEMPTS = 16;

// The partial file's name for a final name: hidden, with a random tail.
std::string partial_name(const std::string& name) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[RANDOM_CHARACTERS];
    size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        // getrandom may return fewer bytes than asked, or -1 when interrupted; the loop asks again
        // for the rest.
        if (n > 0) got += size_t(n);
    }
    std::string result = "." + name + PARTIAL_MARK;
    // sizeof counts the closing zero, so the divisor is 36: byte 37 gives index 1, the letter b.
    for (unsigned char byte : random) result += ALPHABET[byte % (sizeof ALPHABET - 1)];
    return result;
}

// Matches the exact length as well as the prefix. A partial beertv.wav has 1 + 10 + 9 characters
// before its 12 random ones, 32 in all. The page's names are in RECORDING_FILE_NAMES too, so this
// also serves inside the page's folder.
bool is_partial_name(std::string_view name) {
    for (const char* final_name : RECORDING_FILE_NAMES) {
        const std::string prefix = std::string(".") + final_name + PARTIAL_MARK;
        if (name.size() == prefix.size() + RANDOM_CHARACTERS && name.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

bool is_recording_name(std::string_view name) {
    for (const char* final_name : RECORDING_FILE_NAMES)
        if (name == final_name) return true;
    return false;
}

bool is_page_folder_name(std::string_view name) {
    for (const char* final_name : PAGE_FOLDER_FILE_NAMES)
        if (name == final_name) return true;
    return false;
}

// A symbolic link is judged as itself, not by its target, so a link under a recording's name is
// refused as a stranger.
bool is_regular(int directory_fd, const char* name) {
    struct stat status;
    return fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

bool is_real_folder(int directory_fd, const char* name) {
    struct stat status;
    return fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// The page's folder of an earlier recording may hold the page's files and
// partial ones (removed here); the first of anything else is the stranger.
void check_page_folder(int directory_fd, std::string& stranger) {
    // O_NOFOLLOW makes the open fail if the name is a link; the folder itself is then reported as
    // the stranger.
    const int fd = openat(directory_fd, PAGE_FOLDER_NAME, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0) close(fd);
        if (stranger.empty()) stranger = PAGE_FOLDER_NAME;
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (is_partial_name(name))
            unlinkat(fd, entry->d_name, 0);
        else if ((!is_regular(fd, entry->d_name) || !is_page_folder_name(name)) && stranger.empty())
            stranger = std::string(PAGE_FOLDER_NAME) + "/" + entry->d_name;
    }
    // Closes fd too, which the listing took over.
    closedir(listing);
}

// The registry changes with every signal held, so a handler never sees a
// path half written.
struct signals_held {
    sigset_t previous;
    signals_held() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &previous);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

// A slot whose first byte is 0 is free. The longest path that fits has 4095 characters, leaving
// room for the closing zero; false means that the path is longer or all eight slots are taken.
bool track_partial(const std::string& path) {
    for (auto& slot : partial_paths) {
        if (slot[0] == 0 && path.size() < MAX_PATH_BYTES) {
            std::memcpy(slot.data(), path.c_str(), path.size() + 1);
            return true;
        }
    }
    return false;
}

void untrack_partial(const std::string& path) {
    for (auto& slot : partial_paths)
        if (path == slot.data()) slot[0] = 0;
}

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Works relative to the locked folder, so the claim must have succeeded. Results of the deletions
// are ignored, since an earlier recording need not have every file.
void remove_earlier_recording() {
    if (earlier_recording_removed) return;
    earlier_recording_removed = true;
    for (const char* name : RECORDING_FILE_NAMES) unlinkat(directory_lock, name, 0);
    const int page = openat(directory_lock, PAGE_FOLDER_NAME, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (page < 0) return;
    for (const char* name : PAGE_FOLDER_FILE_NAMES) unlinkat(page, name, 0);
    close(page);
    // Removes the folder only if it is empty by now.
    unlinkat(directory_lock, PAGE_FOLDER_NAME, AT_REMOVEDIR);
}

}  // namespace

bool claim_output_directory(const std::string& directory, std::string& error) {
    // An existing name is accepted here even if it is a plain file; O_DIRECTORY in the open below
    // turns that away.
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return error = failure("cannot make " + directory, errno), false;
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return error = failure(directory, errno), false;
    // Creating and renaming files needs both write and search permission on the folder, so a lack
    // of either shows before the long work.
    if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        error = failure(directory, errno);
        close(fd);
        return false;
    }
    // Taken without waiting and before the folder is examined: the partial files deleted below can
    // then not belong to a recorder still at work.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = directory + ": " + (errno == EWOULDBLOCK ? "another beertv-record is recording there" : std::strerror(errno));
        close(fd);
        return false;
    }
    // Everything there must belong to a recording. Partial files are left
    // only by a recorder that was killed, since a live one holds the lock.
    DIR* listing = fdopendir(dup(fd));
    if (listing == nullptr) {
        error = failure(directory, errno);
        close(fd);
        return false;
    }
    std::string stranger;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (is_partial_name(name)) {
            unlinkat(fd, entry->d_name, 0);
        } else if (name == PAGE_FOLDER_NAME && is_real_folder(fd, entry->d_name)) {
            check_page_folder(fd, stranger);
        } else if (!is_regular(fd, entry->d_name) || !is_recording_name(name)) {
            // The first stranger is kept for the message, while the loop goes on clearing partial
            // files.
            if (stranger.empty()) stranger = name;
        }
    }
    // Closes the duplicate only. The lock belongs to the open file that fd still refers to, so it
    // holds.
    closedir(listing);
    if (!stranger.empty()) {
        error = directory + " holds " + stranger +
                ", which is not a file of a recording: give a new or empty folder, or one with an earlier recording";
        close(fd);
        return false;
    }
    // Stays open until the process ends; closing it would give up the lock.
    directory_lock = fd;
    return true;
}

bool create_output_file(const std::string& directory, const std::string& name, output_file& file,
                        std::string& error) {
    file.final_path = directory + "/" + name;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const std::string path = directory + "/" + partial_name(name);
        // Held from before the creation until the path is registered. A signal arriving between
        // the two would otherwise leave a file that discard_partial_files doesn't know of.
        const signals_held held;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // O_EXCL refuses a name already taken, links included; the next attempt draws a new random
        // tail, up to 16 times.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return error = failure(file.final_path, errno), false;
        if (!track_partial(path)) {
            // An unregistered file would escape discard_partial_files, so it is deleted at once.
            unlink(path.c_str());
            close(fd);
            return error = file.final_path + ": too many files at once, or the path is too long", false;
        }
        file.partial_path = path;
        file.descriptor = fd;
        return true;
    }
    return error = failure(file.final_path, EEXIST), false;
}

bool make_page_folder(const std::string& directory, std::string& page_directory, std::string& error) {
    page_directory = directory + "/" + PAGE_FOLDER_NAME;
    // Checked before the folder is made, so the copy into made_page_folder fits with its closing
    // zero.
    if (page_directory.size() >= MAX_PATH_BYTES) return error = page_directory + ": the path is too long", false;
    const signals_held held;
    if (mkdirat(directory_lock, PAGE_FOLDER_NAME, 0777) == 0) {
        std::memcpy(made_page_folder.data(), page_directory.c_str(), page_directory.size() + 1);
        return true;
    }
    // A folder that was already there is used but not noted in made_page_folder, so discarding
    // leaves it alone.
    if (errno != EEXIST) return error = failure("cannot make " + page_directory, errno), false;
    if (!is_real_folder(directory_lock, PAGE_FOLDER_NAME)) return error = page_directory + ": not a folder", false;
    return true;
}

// Files go before the folder, because rmdir fails while a partial file is still in it; for the
// same reason a folder with a published page stays. Emptied entries make a second call do nothing.
void discard_partial_files() {
    for (auto& slot : partial_paths) {
        if (slot[0] != 0) unlink(slot.data());
        slot[0] = 0;
    }
    if (made_page_folder[0] != 0) rmdir(made_page_folder.data());
    made_page_folder[0] = 0;
}

// Rename and removal from the table happen with signals held, as one step to the handler. When the
// rename fails, the path stays registered for discard_partial_files.
bool publish(const output_file& file, std::string& error) {
    const signals_held held;
    remove_earlier_recording();
    if (rename(file.partial_path.c_str(), file.final_path.c_str()) != 0)
        return error = failure(file.final_path, errno), false;
    untrack_partial(file.partial_path);
    return true;
}

bool write_output_text(const output_file& file, std::string_view text, std::string& error) {
    const std::string& path = file.final_path;
    FILE* out = fdopen(file.descriptor, "w");
    if (out == nullptr) return error = path + ": " + std::strerror(errno), false;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose writes out what is still buffered, so its result counts as much as fwrite's, and it
    // runs even after a short write. The descriptor is closed afterwards although file still holds
    // its number.
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) error = path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return ok;
}
