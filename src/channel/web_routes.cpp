/*
 * Ties the web server's paths to their answers: the page and its companion files, and the endless
 * sound stream. The page handlers pass one gate, page_ready, before they answer from what
 * ready_air_media holds. The stream's calls go to the sound listeners, and open_sound turns a
 * refusal there into a 503 reply.
 */
#include "channel/web_routes.h"

#include <cstring>
#include <string>

#include "channel/air_media.h"
#include "channel/http_server.h"
#include "channel/sound_air.h"
#include "page/page_text.h"

namespace {

constexpr int FULL_RETRY_AFTER_SECONDS = 30;
constexpr char HTML_TYPE[] = "text/html; charset=utf-8";
constexpr char SCRIPT_TYPE[] = "text/javascript; charset=utf-8";

// Until the page is made, a client is asked to come back.
bool page_ready(http_reply& reply) {
    // After true a handler may dereference ready_air_media; after false the reply already holds
    // its 503 and retry time, so the handler just returns.
    if (ready_air_media() != nullptr) return true;
    reply.status = 503;
    reply.retry_after_seconds = SOUND_RETRY_AFTER_SECONDS;
    return false;
}

void serve_page(const http_request&, http_reply& reply) {
    if (!page_ready(reply)) return;
    reply.content_type = HTML_TYPE;
    reply.body = ready_air_media()->page.html;
}

void serve_screens(const http_request&, http_reply& reply) {
    if (!page_ready(reply)) return;
    reply.content_type = SCRIPT_TYPE;
    reply.body = ready_air_media()->page.screens_script;
}

void serve_show_sound(const http_request&, http_reply& reply) {
    if (!page_ready(reply)) return;
    reply.content_type = SOUND_CONTENT_TYPE;
    reply.body = ready_air_media()->show_sound_file;
}

size_t carry_sound(uint64_t id, char* state, size_t capacity) {
    carried_listener carried;
    static_assert(sizeof carried <= HTTP_CARRIED_STATE_BYTES);
    // Capacity is tested first, so a listener is not asked to carry itself into a buffer too small
    // for it; 0 stands for either failure.
    if (capacity < sizeof carried || !carry_sound_listener(id, carried)) return 0;
    std::memcpy(state, &carried, sizeof carried);
    return sizeof carried;
}

bool adopt_sound(const stream_transport& transport, const char* state, size_t length, uint64_t& id) {
    carried_listener carried;
    // The length must match exactly, since the copy below fills the whole struct from these bytes.
    if (length != sizeof carried) return false;
    std::memcpy(&carried, state, sizeof carried);
    return adopt_sound_listener(transport, carried, id);
}

bool open_sound(const stream_transport& transport, uint64_t& id, http_reply& refusal) {
    // Only a refusal reaches the 503 below; the two kinds differ just in the retry time.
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
    sound.carry = carry_sound;
    sound.adopt = adopt_sound;
    // The chain stops at the first route that fails, leaving the later ones untried.
    return add_http_stream("/sound.ogg", sound) && add_http_page("/", serve_page) &&
           add_http_page(std::string("/") + PAGE_FILE_NAME, serve_page) &&
           add_http_page(std::string("/") + PAGE_SCREENS_FILE_NAME, serve_screens) &&
           add_http_page(std::string("/") + PAGE_SOUND_FILE_NAME, serve_show_sound);
}
