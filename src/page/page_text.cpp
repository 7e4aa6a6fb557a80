#include "page/page_text.h"

#include <cstring>

#include "page/web_page_files.h"
#include "page/web_show_data.h"
#include "schedule/air_schedule.h"
#include "replay/screen_track.h"

namespace {

constexpr char STYLE_LINK[] = "<link rel=\"stylesheet\" href=\"beertv-player.css\">";
constexpr char SCRIPT_LINK_START[] = "<script src=\"";
constexpr char SCRIPT_LINK_END[] = "\"></script>";
constexpr char POSTER_PLACE[] = "<!--poster-->";

bool replace_once(std::string& text, std::string_view place, std::string_view with) {
    const size_t at = text.find(place);
    if (at == std::string::npos) return false;
    text.replace(at, place.size(), with);
    return true;
}

std::string html_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// Rows joined by newlines, each as wide as the screen, so the poster takes
// the place the player's screen will.
std::string screen_rows(std::string_view cells) {
    std::string text;
    for (int row = 0; row < RECORDING_ROWS; ++row) {
        if (row > 0) text += '\n';
        text += cells.substr(size_t(row) * RECORDING_COLUMNS, RECORDING_COLUMNS);
    }
    return text;
}

// A part of the page's script, told the names of the files beside the page
// that the parts load.
std::string script_element(std::string_view script) {
    return std::string("<script data-screens=\"") + PAGE_SCREENS_FILE_NAME + "\" data-sound=\"" + PAGE_SOUND_FILE_NAME +
           "\">\n" + std::string(script) + "</script>";
}

// Every <script src="NAME"></script> of the page replaced by the embedded
// script of that name, in its place, so that the parts run in the order the
// page in the tree loads them.
bool inline_scripts(std::string& page, std::string& error) {
    size_t at = 0;
    while ((at = page.find(SCRIPT_LINK_START, at)) != std::string::npos) {
        const size_t name_start = at + std::strlen(SCRIPT_LINK_START);
        const size_t name_end = page.find(SCRIPT_LINK_END, name_start);
        if (name_end == std::string::npos) return error = "the page's index.html has an unclosed script link", false;
        const std::string name = page.substr(name_start, name_end - name_start);
        const std::string_view script = web_page_source_text(name);
        if (script.empty()) return error = "the page's index.html links " + name + ", which the recorder lacks", false;
        if (script.find("</script") != std::string_view::npos)
            return error = "the page's " + name + " closes its own element", false;
        const std::string inlined = script_element(script);
        page.replace(at, name_end + std::strlen(SCRIPT_LINK_END) - at, inlined);
        at += inlined.size();
    }
    return true;
}

// index.html as one file: the style and the scripts put in where the page
// in the tree links them, and the poster in the screen's place, so the
// television is there before any script has run.
bool assemble_page(std::string_view poster_cells, std::string& page, std::string& error) {
    page = std::string(web_page_source_text("index.html"));
    const std::string_view style = web_page_source_text("beertv-player.css");
    if (style.find("</style") != std::string_view::npos) return error = "the page's style closes its own element", false;
    if (!inline_scripts(page, error)) return false;
    const bool placed = replace_once(page, STYLE_LINK, "<style>\n" + std::string(style) + "</style>") &&
                        replace_once(page, POSTER_PLACE, html_escaped(screen_rows(poster_cells)));
    if (!placed) error = "the page's index.html lacks a place for its style or poster";
    return placed;
}

}  // namespace

bool make_page_text(const cast_recording& cast, const page_settings& s, page_text& page, std::string& error) {
    const screen_track track = make_screen_track(cast);
    web_show_facts facts;
    facts.sound_frames = s.sound_frames;
    facts.song_frame = song_start_frame(cast);
    facts.live = s.live;
    facts.epoch_seconds = s.epoch_seconds;
    facts.break_frames = AIR_BREAK_FRAMES;
    facts.captions = s.captions;
    page.screens_script = web_show_script(track, facts);
    if (page.screens_script.empty()) return error = "cannot compress the screens", false;
    return assemble_page(screen_cells(track, screen_at(track, facts.song_frame)), page.html, error);
}
