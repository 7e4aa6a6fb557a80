#include "channel/web_routes.h"

#include "channel/http_server.h"
#include "channel/sound_air.h"

namespace {

constexpr int FULL_RETRY_AFTER_SECONDS = 30;

bool open_sound(const stream_transport& transport, uint64_t& id, http_reply& refusal) {
    switch (open_sound_listener(transport, id)) {
        case listener_refusal::none: return true;
        case listener_refusal::not_ready: refusal.retry_after_seconds = SOUND_RETRY_AFTER_SECONDS; break;
        case listener_refusal::full: refusal.retry_after_seconds = FULL_RETRY_AFTER_SECONDS; break;
    }
    refusal.status = 503;
    return false;
}

}  // namespace

bool add_web_routes() {
    http_stream_owner sound;
    sound.open = open_sound;
    sound.writable = sound_listener_writable;
    sound.gone = sound_listener_gone;
    sound.content_type = SOUND_CONTENT_TYPE;
    return add_http_stream("/sound.ogg", sound);
}
