/*
 * Runs the recorder and the show as child processes, gathers their output, and checks a parsed
 * recording's events against the sound's frame count. The run functions report trouble through the
 * values they return and make no gtest assertions, so each test decides what is fatal. The text
 * helpers bring the show's stream and the recording's events to a common form for comparison, and
 * the grid check walks the events once from front to back.
 */
#include "recording_check.h"

#include <gtest/gtest.h>

#include <set>

#include "support/child_process.h"
#include "support/fake_device.h"
#include "support/files.h"
#include "support/show_session.h"
#include "support/temp_directory.h"

using namespace std::chrono_literals;

recording_run run_recorder(const std::string& directory, const std::vector<std::string>& options) {
    recording_run run;
    child_setup setup;
    setup.argv = {BEERTV_RECORD};
    setup.argv.insert(setup.argv.end(), options.begin(), options.end());
    setup.argv.push_back(directory);
    // Standard error goes to a directory of its own, because a test lists the output directory and
    // accepts just the cast and the WAV there.
    temp_directory scratch("recorder-stderr");
    setup.stderr_path = scratch.file("stderr");
    const child_result result = run_to_end(setup, 600s);
    run.exited = result.exited;
    run.status = result.status;
    run.error_text = read_file(setup.stderr_path);
    run.cast_text = read_file(directory + "/beertv.cast");
    run.wav = read_file(directory + "/beertv.wav");
    // A failed parse may have filled part of the cast, so it is emptied; parse_error keeps the
    // reason.
    if (!parse_cast(run.cast_text, run.cast, run.parse_error)) run.cast = {};
    return run;
}

namespace {

show_options ended_at_picture(show_options options, uint32_t pictures) {
    options.input = show_input::pipe;
    options.stdout_to_pipe = true;
    // For 150 pictures this is 711 + 149 = 860 zero bytes, and ESC is byte 861, read at the poll
    // of picture 150. A count of 0 sends no ESC.
    if (pictures != 0) options.pipe_input = std::string(711 + pictures - 1, '\0') + "\x1b";
    return options;
}

}  // namespace

std::string run_live_mode(const std::string& directory, uint32_t pictures) {
    show_options options;
    options.working_dir = directory;
    options.env = fake_device_env();
    show_session show(ended_at_picture(options, pictures));
    if (!show.wait_exit(600s) || show.exit_code() != 0) return "";
    return show.output();
}

file_mode_run run_file_mode(const std::string& directory, uint32_t pictures) {
    show_options options = file_mode_in(directory);
    options.input = show_input::pipe;
    options.stdout_to_pipe = true;
    if (pictures != 0) options.pipe_input = std::string(711 + pictures - 1, '\0') + "\x1b";
    show_session show(options);
    file_mode_run run;
    // After a timeout the status stays -1, so it cannot be taken for a successful exit.
    if (show.wait_exit(600s)) run.status = show.exit_code();
    run.out = show.output();
    run.wav = read_file(directory + "/rada.wav");
    return run;
}

std::string as_terminal_receives(const std::string& stream) {
    std::string out;
    for (char c : stream) {
        // The CR is added even after an existing CR, as a terminal's output processing does:
        // "a\r\n" becomes "a\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string as_live_show_prints(const std::string& file_mode_stream) {
    static constexpr std::string_view ANNOUNCEMENT = "Passing beer to rada.wav\n";
    if (!file_mode_stream.starts_with(ANNOUNCEMENT)) return "";
    return file_mode_stream.substr(ANNOUNCEMENT.size());
}

std::string output_of(const cast_recording& cast) {
    std::string out;
    for (const cast_event& e : cast.events)
        if (e.code == "o") out += e.data;
    return out;
}

void expect_events_on_the_sound_grid(const cast_recording& cast, uint64_t pictures) {
    ASSERT_FALSE(cast.events.empty());
    // The intro: one event at the start of each of its 711 bursts (and the
    // preparation with the first character at 0), then the song's marker.
    std::set<uint64_t> intro_bursts;
    size_t i = 0;
    uint64_t last = 0;
    for (; i < cast.events.size() && cast.events[i].code == "o"; ++i) {
        const uint64_t frames = frames_at(cast.events[i].microseconds);
        EXPECT_EQ(frames % 1024, 0u) << "intro event " << i;
        EXPECT_GE(frames, last) << "intro event " << i;
        last = frames;
        intro_bursts.insert(frames / 1024);
    }
    // A set, since several events may share a burst. With 711 distinct numbers and 710 as the
    // largest, each burst from 0 to 710 must be present.
    EXPECT_EQ(intro_bursts.size(), 711u);
    EXPECT_EQ(*intro_bursts.rbegin(), 710u);
    ASSERT_LT(i, cast.events.size());
    EXPECT_EQ(cast.events[i].code, "m");
    EXPECT_EQ(frames_at(cast.events[i].microseconds), INTRO_FRAMES);
    ++i;

    // The song: picture k at the marker plus k x 2048, each its own event.
    uint64_t picture = 0;
    // Stopping one short leaves the last event for the ending's checks.
    for (; i + 1 < cast.events.size(); ++i, ++picture) {
        EXPECT_EQ(cast.events[i].code, "o");
        EXPECT_EQ(frames_at(cast.events[i].microseconds), INTRO_FRAMES + picture * PICTURE_FRAMES)
            << "picture " << picture;
        // One wrong time usually means thousands more, so the walk ends at the first. HasFailure
        // looks at the whole test, so an earlier failure ends it here too.
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(picture, pictures);

    // The ending: last, once the sound is over.
    ASSERT_EQ(i + 1, cast.events.size());
    const cast_event& ending = cast.events.back();
    EXPECT_EQ(ending.code, "o");
    // The ending must start by restoring the saved cursor.
    EXPECT_EQ(ending.data.substr(0, 3), "\x1b[u");
    // The whole song has 15741 pictures, and 99 x 325632 equals 15741 x 2048, so its last picture
    // sounds in full. A shortened run has one sound frame after the start of its last picture: 150
    // pictures give 149 x 2048 + 1 = 305153 frames after the intro.
    const uint64_t sound_frames =
        pictures == 15741 ? INTRO_FRAMES + 99 * 325632 : INTRO_FRAMES + (pictures - 1) * PICTURE_FRAMES + 1;
    EXPECT_EQ(frames_at(ending.microseconds), sound_frames);
}
