#include "channel/air_media.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "opus/ogg_pages.h"
#include "schedule/air_schedule.h"

namespace {

constexpr int MEDIA_NICENESS = 10;

std::atomic<air_media*> made{nullptr};
const air_media* seen = nullptr;

void make_media(show_sound sound, cast_recording cast, uint64_t show_frames, int64_t epoch_seconds,
                caption_track captions) {
    // Seconds of coding must not slow the air on a machine with few cores:
    // this thread alone yields to the event loop (Linux nices threads one by one).
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), MEDIA_NICENESS);
    const auto start = std::chrono::steady_clock::now();
    auto* media = new air_media;
    std::string error;
    const uint64_t frames = sound.frame_count < show_frames ? sound.frame_count : show_frames;
    const bool coded = encode_opus_packets(sound.frames, frames, air_period_frames(show_frames), media->packets, error);
    release_show_sound(sound);
    if (!coded) {
        std::fprintf(stderr, "beertv-channel: cannot code the sound: %s\n", error.c_str());
        return;
    }
    media->stream_headers = ogg_opus_headers(media->packets.pre_skip);
    media->show_sound_file = ogg_opus_file(media->packets, show_frames * OPUS_SAMPLE_RATE / SAMPLE_RATE);

    page_settings settings;
    settings.sound_frames = show_frames;
    settings.live = true;
    settings.epoch_seconds = epoch_seconds;
    settings.captions = &captions;
    if (!make_page_text(cast, settings, media->page, error)) {
        std::fprintf(stderr, "beertv-channel: cannot make the page: %s\n", error.c_str());
        return;
    }
    cast = {};
    // What the making took in passing goes back, so the channel's size is what it serves.
    malloc_trim(0);
    media->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    made.store(media, std::memory_order_release);
}

}  // namespace

bool start_air_media(show_sound sound, cast_recording cast, const timeline& aired, int64_t epoch_seconds,
                     const caption_track& captions) {
    // The thread touches only what it is given and what it makes, handed
    // over once through `made`; the channel may end while it runs.
    std::thread(make_media, sound, std::move(cast), aired.show_frames, epoch_seconds, captions).detach();
    return true;
}

const air_media* ready_air_media() {
    if (seen == nullptr) seen = made.load(std::memory_order_acquire);
    return seen;
}
