/*
 * Produces the aired timeline by running the show in a forked child that records into an in-memory
 * file, then reading that file back, parsing it and flattening its output events into one byte
 * stream with a sound frame for each piece. The parent waits for the child to end before it reads
 * anything. When the caller wants the sound, that is a second in-memory file, mapped read-only and
 * owned by the caller's show_sound until release_show_sound.
 */
#include "channel/timeline.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "audio/audio_output.h"
#include "audio/wave_header.h"
#include "replay/asciicast.h"
#include "replay/show_capture.h"

namespace {

// Telnet doubles this byte; the show never writes it, so the stream goes out as it is.
constexpr char TELNET_COMMAND_BYTE = char(0xff);

// Reads by explicit offset from 0, because the file position is shared with the forked child and
// stands wherever its writes left it. The size from fstat only saves regrowth; the loop runs to
// the real end.
bool read_whole(int fd, std::string& text) {
    struct stat status;
    if (fstat(fd, &status) == 0 && status.st_size > 0) text.reserve(size_t(status.st_size));
    char chunk[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(chunk, size_t(n));
        offset += n;
    }
}

}  // namespace

// Starts by clearing aired; after a false return it may be partly filled and is not to be used.
bool timeline_from_cast(const cast_recording& cast, timeline& aired, std::string& error) {
    aired = {};
    size_t total = 0;
    for (const cast_event& event : cast.events) total += event.code == "o" ? event.data.size() : 0;
    aired.stream.reserve(total);
    bool song_marked = false;
    for (const cast_event& event : cast.events) {
        const uint64_t frame = frames_at(event.microseconds);
        if (event.code == "m" && event.data == SONG_MARKER) {
            song_marked = true;
            // The index of the next output event: a marker after 40 kept events gives 40, the
            // forty-first. If no output follows, the check after the loop fails the recording.
            aired.song_first_event = aired.events.size();
            aired.song_frame = frame;
            continue;
        }
        if (event.code != "o" || event.data.empty()) continue;
        if (event.data.find(TELNET_COMMAND_BYTE) != std::string::npos) {
            error = "the show wrote a byte the channel cannot send as it is";
            return false;
        }
        // Equal frames pass; only a step backwards is refused, so the events stay sorted by frame.
        if (!aired.events.empty() && frame < aired.events.back().frame) {
            error = "the recording's times go backwards";
            return false;
        }
        aired.stream += event.data;
        // Checked before the size is narrowed to the 32-bit end of an event.
        if (aired.stream.size() > UINT32_MAX) {
            error = "the recording is too long";
            return false;
        }
        // Only ends are stored: pieces of 5 and 3 bytes get ends 5 and 8, and the second starts at
        // 5.
        aired.events.push_back({frame, uint32_t(aired.stream.size())});
    }
    if (aired.events.empty() || !song_marked || aired.song_first_event >= aired.events.size()) {
        error = "the recording has no song";
        return false;
    }
    aired.show_frames = aired.events.back().frame;
    aired.events.shrink_to_fit();
    return true;
}

// Also takes a record that is only partly filled, such as a descriptor without a mapping. The
// reset makes a second call do nothing, and frames must not be used afterwards.
void release_show_sound(show_sound& sound) {
    if (sound.mapping != nullptr) munmap(const_cast<void*>(sound.mapping), sound.mapped_bytes);
    if (sound.fd >= 0) close(sound.fd);
    sound = {};
}

namespace {

bool map_show_sound(show_sound& sound, std::string& error) {
    struct stat status;
    // A file shorter than the header would make the subtraction for frame_count wrap round; one of
    // exactly the header's size gives zero frames.
    if (fstat(sound.fd, &status) != 0 || status.st_size < WAVE_HEADER_BYTES) {
        error = "the show's sound is missing";
        return false;
    }
    sound.mapped_bytes = size_t(status.st_size);
    void* mapping = mmap(nullptr, sound.mapped_bytes, PROT_READ, MAP_SHARED, sound.fd, 0);
    if (mapping == MAP_FAILED) {
        error = std::string("mmap: ") + std::strerror(errno);
        return false;
    }
    sound.mapping = mapping;
    sound.frames = reinterpret_cast<const int16_t*>(static_cast<const char*>(mapping) + WAVE_HEADER_BYTES);
    // The division drops an incomplete last frame: 4003 bytes of 4-byte stereo frames count as
    // 1000.
    sound.frame_count = (sound.mapped_bytes - WAVE_HEADER_BYTES) / SAMPLE_FRAME_BYTES;
    return true;
}

}  // namespace

bool record_timeline(timeline& aired, std::string& error, uint32_t picture_limit, show_sound* kept_sound,
                     cast_recording* kept_cast) {
    // Close-on-exec does not affect fork, so the child still inherits the descriptor it records
    // into.
    const int memory = memfd_create("beertv-channel-cast", MFD_CLOEXEC);
    if (memory < 0) {
        error = std::string("memfd_create: ") + std::strerror(errno);
        return false;
    }
    const int sound = kept_sound != nullptr ? memfd_create("beertv-channel-sound", MFD_CLOEXEC)
                                            : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sound < 0) {
        error = std::string("the sound's file: ") + std::strerror(errno);
        close(memory);
        return false;
    }
    capture_settings settings;
    settings.cast_fd = memory;
    settings.wav_fd = sound;
    settings.cast_shown = "the recording in memory";
    settings.wav_shown = "/dev/null";
    settings.title = "beertv";
    settings.picture_limit = picture_limit;
    // Output still buffered would otherwise be copied into the child by fork and could be written
    // twice.
    std::fflush(nullptr);
    // The recorded show starts with every signal blocked and takes its own.
    sigset_t all, previous;
    sigfillset(&all);
    // Blocked before the fork, not in the child, so no signal can run the parent's handlers in the
    // new process. The parent's own mask returns right after.
    sigprocmask(SIG_BLOCK, &all, &previous);
    const pid_t channel = getpid();
    const pid_t child = fork();
    // Everything below is the parent's work, so the child must end inside record_show and not
    // return.
    if (child == 0) record_show(settings, channel);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (kept_sound != nullptr) {
        *kept_sound = {};
        // Handed over before the checks that follow, so their failure paths can close it with
        // release_show_sound.
        kept_sound->fd = sound;
    } else {
        close(sound);
    }
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(memory);
        if (kept_sound != nullptr) release_show_sound(*kept_sound);
        return false;
    }
    int status = 0;
    // The parent's signals are unblocked again, so the wait may be interrupted and is then
    // repeated.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("waitpid: ") + std::strerror(errno);
            close(memory);
            return false;
        }
    }
    // A child killed by a signal counts as failed, just like one with a non-zero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the show's recording failed";
        close(memory);
        if (kept_sound != nullptr) release_show_sound(*kept_sound);
        return false;
    }
    if (kept_sound != nullptr && !map_show_sound(*kept_sound, error)) {
        close(memory);
        release_show_sound(*kept_sound);
        return false;
    }
    std::string text;
    const bool read_ok = read_whole(memory, text);
    close(memory);
    if (!read_ok) {
        error = std::string("reading the recording: ") + std::strerror(errno);
        return false;
    }
    cast_recording cast;
    if (!parse_cast(text, cast, error)) return false;
    text = {};
    // Built before the recording is moved out, since it reads the recording's events. A caller's
    // kept_cast is filled even when this fails.
    const bool made = timeline_from_cast(cast, aired, error);
    if (kept_cast != nullptr)
        *kept_cast = std::move(cast);
    else
        cast = {};
    // What the recording took in passing goes back, so the channel's own size is what it airs.
    malloc_trim(0);
    return made;
}
