// Ctrl-Z and fg, under bash and under dash in a real terminal (tmux): Ctrl-Z
// while the television is being typed, SIGTSTP from another process in the
// song. While the show
// is stopped the shell has the terminal as it was, echo and line editing
// included, and nothing lands in the frame; after fg the whole television is
// drawn again below the shell's lines and the show plays to its end. The
// sound, taken through a pipe as in the terminal test, is the same as that of
// an uninterrupted run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/television_art.h"
#include "audio/wave_header.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/show_session.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"
#include "terminal_pane.h"

namespace {

constexpr int PANE_COLUMNS = 80, PANE_ROWS = 30;

struct shell_case {
    const char* name;
    const char* command;  // an interactive shell with job control and the prompt "$ "
};

int rows_containing(const pane& p, const std::string& text) {
    int n = 0;
    for (const std::string& r : p.rows) n += r.find(text) != std::string::npos;
    return n;
}

// The lowest television on the pane: its top row is typed from the first
// entries on, so the last row that shows it whole is the frame's first.
pane with_lowest_television(pane p) {
    p.top = -1;
    for (int i = 0; i < PANE_ROWS; ++i)
        if (p.rows[size_t(i)].starts_with(television_art[0])) p.top = i - 1;
    return p;
}

std::vector<std::string> frame_rows(const pane& p) {
    std::vector<std::string> rows;
    for (int y = 1; y <= TELEVISION_ROWS; ++y) rows.push_back(p.rows[size_t(p.top + y)].substr(0, TELEVISION_COLUMNS));
    return rows;
}

// Whether the two files hold the same bytes from the offset on.
bool same_from(const std::string& a, const std::string& b, long offset) {
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr && std::fseek(fa, offset, SEEK_SET) == 0 &&
                std::fseek(fb, offset, SEEK_SET) == 0;
    static char ba[1 << 20], bb[1 << 20];
    while (same) {
        const size_t na = std::fread(ba, 1, sizeof ba, fa), nb = std::fread(bb, 1, sizeof bb, fb);
        same = na == nb && std::equal(ba, ba + na, bb);
        if (na == 0) break;
    }
    if (fa != nullptr) std::fclose(fa);
    if (fb != nullptr) std::fclose(fb);
    return same;
}

// The one child of the process (the shell's job), or -1.
pid_t child_of(pid_t parent) {
    pid_t found = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        const size_t after_name = stat.rfind(')');
        if (after_name == std::string::npos) continue;
        // After the name: the state, then the parent's id.
        if (std::atoi(stat.c_str() + after_name + 4) == parent) found = std::stoi(name);
    }
    return found;
}

class stopped_show {
  public:
    stopped_show(tmux_session& tmux, const temp_directory& work) : tmux_(tmux), work_(work) {}

    // Ctrl-Z, or SIGTSTP from another process with keys typed for the show
    // still unread; then checks on the shell while the show is stopped.
    void stop_and_look(const pane& before, const std::string& label, bool by_signal) {
        const int stops_before = rows_containing(tmux_.capture(), "Stopped");
        if (by_signal) {
            // The show is held up by the sound pipe, so the keys stay queued
            // on the terminal; it must drop them, or the shell reads them.
            const int terminal = open(tmux_.display("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(terminal, 0);
            ASSERT_TRUE(tmux_.send_keys({"-l", "xyz"}));
            int queued = 0;
            const bool typed = wait_until([&] { return ioctl(terminal, FIONREAD, &queued) == 0 && queued == 3; }, 20s);
            close(terminal);
            ASSERT_TRUE(typed) << label << ": " << queued << " keys queued";
            const pid_t show = child_of(std::stoi(tmux_.display("#{pane_pid}")));
            ASSERT_GT(show, 0) << label;
            kill(show, SIGTSTP);
        } else {
            ASSERT_TRUE(tmux_.send_keys({"C-z"}));
        }
        ASSERT_TRUE(wait_until([&] { return rows_containing(tmux_.capture(), "Stopped") > stops_before; }, 20s))
            << label << ": no stop\n" << tmux_.capture().text();
        const std::string settings = work_.file("stty." + label);
        ASSERT_TRUE(tmux_.send_keys({"stty -a > " + settings, "Enter"}));
        ASSERT_TRUE(wait_until([&] { return file_size(settings) > 0; }, 20s)) << label;
        const std::string stty = read_file(settings);
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << label << "\n" << stty;
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << label << "\n" << stty;
        EXPECT_NE(stty.find(" echo "), std::string::npos) << label << "\n" << stty;
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << label << "\n" << stty;

        // The television stays as it was, and the shell's lines come below it.
        const pane now = with_lowest_television(tmux_.settled_capture());
        EXPECT_EQ(rows_containing(now, "$ stty -a > " + settings), 1) << label << ": no echo\n" << now.text();
        EXPECT_EQ(rows_containing(now, "xyz"), 0) << label << ": keys for the show reached the shell\n" << now.text();
        ASSERT_GE(now.top, 0) << label << "\n" << now.text();
        EXPECT_EQ(frame_rows(now), frame_rows(before)) << label << ": the frame changed\n" << now.text();
        for (int row = now.top + 1; row <= now.top + TELEVISION_ROWS; ++row)
            EXPECT_EQ(now.rows[size_t(row)].find("Stopped"), std::string::npos) << label << "\n" << now.text();
    }

  private:
    tmux_session& tmux_;
    const temp_directory& work_;
};

TEST(job_control, ctrl_z_and_fg_in_the_intro_and_the_song_under_bash_and_dash) {
    // The uninterrupted run whose sound the stopped ones must match.
    temp_directory reference_dir("reference");
    child_process reference(file_mode_child(reference_dir));

    const shell_case shells[] = {
        {"bash", "env -u ENV PS1='$ ' bash --norc --noprofile -i"},
        {"dash", "env -u ENV PS1='$ ' dash -i"},
    };
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.name);
        ASSERT_FALSE(find_program(shell.name).empty()) << shell.name << " is needed";
        temp_directory work("job-control");
        sound_pipe sound(work.file("rada.wav"), work.file("taken.wav"));
        ASSERT_TRUE(sound.open_ok());
        tmux_session tmux(work.path(), "cd " + work.path() + " && exec " + shell.command, PANE_COLUMNS, PANE_ROWS);
        ASSERT_TRUE(tmux.started()) << "tmux (Debian: tmux) is needed\n" << read_file(work.file("tmux.err"));
        ASSERT_TRUE(wait_until([&] { return tmux.capture().rows[0].starts_with("$ "); }, 20s))
            << tmux.capture().text();
        ASSERT_TRUE(tmux.send_keys({std::string(BEERTV_BINARY) + " -d", "Enter"}));
        stopped_show show(tmux, work);

        // Stopped while typing: 200 characters are on the terminal.
        ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + 200 * BURST_BYTES, 60s));
        pane before = tmux.settled_capture();
        ASSERT_GE(before.top, 0) << before.text();
        show.stop_and_look(before, std::string(shell.name) + ".intro", false);
        ASSERT_TRUE(tmux.send_keys({"fg", "Enter"}));
        ASSERT_TRUE(sound.take_until(sound.taken() + 2 * BURST_BYTES, 60s));
        pane after = with_lowest_television(tmux.settled_capture());
        ASSERT_GT(after.top, 0) << "no television after fg\n" << after.text();
        frame_tally t = tally_outside_picture(after, 0);
        EXPECT_EQ(t.wrong, 0) << t.first_wrong << "\n" << after.text();
        EXPECT_GE(t.typed, 202) << after.text();
        EXPECT_LE(t.typed, 206) << after.text();
        EXPECT_EQ(picture_of(after).find_first_not_of(' '), std::string::npos) << after.text();

        // Stopped in the song: after fg the whole television, knob and
        // highlights included, with the song's picture moving inside.
        ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + INTRO_BYTES + 100 * PICTURE_BYTES, 120s));
        before = with_lowest_television(tmux.settled_capture());
        ASSERT_GE(before.top, 0) << before.text();
        show.stop_and_look(before, std::string(shell.name) + ".song", true);
        ASSERT_TRUE(tmux.send_keys({"fg", "Enter"}));
        ASSERT_TRUE(sound.take_until(sound.taken() + 2 * PICTURE_BYTES, 60s));
        after = with_lowest_television(tmux.settled_capture());
        ASSERT_GT(after.top, 0) << "no television after fg\n" << after.text();
        t = tally_outside_picture(after, '-');
        EXPECT_EQ(t.wrong, 0) << t.first_wrong << "\n" << after.text();
        EXPECT_EQ(t.typed, 389 - 18) << after.text();
        EXPECT_EQ(highlights_shown(after), 18) << after.text();
        const std::string picture = picture_of(after);
        EXPECT_NE(picture.find_first_not_of(" *.+-"), std::string::npos) << "not the song's picture\n" << after.text();
        ASSERT_TRUE(sound.take_until(sound.taken() + 40 * PICTURE_BYTES, 60s));
        EXPECT_NE(picture_of(with_lowest_television(tmux.settled_capture())), picture) << "the picture does not move";

        // To the end of the song, with its status.
        EXPECT_FALSE(sound.take_until(WHOLE_RUN_BYTES + 1, 900s)) << "the show did not stop writing";
        EXPECT_EQ(sound.taken(), WHOLE_RUN_BYTES);
        ASSERT_TRUE(wait_until([&] { return rows_containing(tmux.capture(), "Holy-Shit!!!") == 1; }, 30s))
            << tmux.capture().text();
        ASSERT_TRUE(tmux.send_keys({"echo $? > " + work.file("status"), "Enter"}));
        ASSERT_TRUE(wait_until([&] { return file_size(work.file("status")) > 0; }, 20s));
        EXPECT_EQ(read_file(work.file("status")), "0\n");

        // The sound: the fixed header (a pipe cannot be patched), then the
        // same frames as the uninterrupted run's.
        const child_result r = reference.wait(std::chrono::minutes(14));
        ASSERT_TRUE(r.exited && r.status == 0) << "the reference run failed";
        const std::string reference_wav = reference_dir.file("rada.wav");
        ASSERT_EQ(file_size(work.file("taken.wav")), file_size(reference_wav));
        const std::string taken = read_prefix(work.file("taken.wav"), WAVE_HEADER_BYTES);
        EXPECT_EQ(taken, std::string(reinterpret_cast<const char*>(wave_header), WAVE_HEADER_BYTES));
        EXPECT_TRUE(same_from(work.file("taken.wav"), reference_wav, WAVE_HEADER_BYTES))
            << "the stopped show's sound differs from an uninterrupted run's";
    }
}

}  // namespace

namespace {

constexpr char BASH[] = "env -u ENV PS1='$ ' bash --norc --noprofile -i";

// Whether the pane's terminal is in the show's mode: no line editing, no echo.
bool terminal_in_show_mode(tmux_session& tmux) {
    const int terminal = open(tmux.display("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    struct termios settings;
    const bool got = terminal >= 0 && tcgetattr(terminal, &settings) == 0;
    if (terminal >= 0) close(terminal);
    return got && (settings.c_lflag & (ICANON | ECHO)) == 0;
}

void end_with_escape(tmux_session& tmux, sound_pipe& sound, const temp_directory& work) {
    ASSERT_TRUE(tmux.send_keys({"Escape"}));
    ASSERT_TRUE(wait_until(
        [&] {
            sound.take_until(sound.taken() + BURST_BYTES, 1s);
            return rows_containing(tmux.capture(), ":C") == 1;
        },
        30s))
        << tmux.capture().text();
    ASSERT_TRUE(tmux.send_keys({"echo $? > " + work.file("status"), "Enter"}));
    ASSERT_TRUE(wait_until([&] { return file_size(work.file("status")) > 0; }, 20s));
    EXPECT_EQ(read_file(work.file("status")), "0\n");
}

// Sent on with bg, the show touches the terminal at its next picture and
// stops again (SIGTTOU) instead of drawing over the shell; fg brings the
// television back, and ESC ends the show as usual.
TEST(job_control, a_show_sent_to_the_background_stops_at_the_terminal) {
    ASSERT_FALSE(find_program("bash").empty()) << "bash is needed";
    temp_directory work("job-control-bg");
    sound_pipe sound(work.file("rada.wav"));
    ASSERT_TRUE(sound.open_ok());
    tmux_session tmux(work.path(), "cd " + work.path() + " && exec " + BASH, PANE_COLUMNS, PANE_ROWS);
    ASSERT_TRUE(tmux.started()) << "tmux (Debian: tmux) is needed\n" << read_file(work.file("tmux.err"));
    ASSERT_TRUE(wait_until([&] { return tmux.capture().rows[0].starts_with("$ "); }, 20s)) << tmux.capture().text();
    ASSERT_TRUE(tmux.send_keys({std::string(BEERTV_BINARY) + " -d", "Enter"}));

    ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + 100 * BURST_BYTES, 60s));
    ASSERT_TRUE(tmux.send_keys({"C-z"}));
    ASSERT_TRUE(wait_until([&] { return rows_containing(tmux.capture(), "Stopped") == 1; }, 20s))
        << tmux.capture().text();
    ASSERT_TRUE(tmux.send_keys({"bg", "Enter"}));
    // Running on, it would take the sound of many more characters.
    EXPECT_FALSE(sound.take_until(sound.taken() + 20 * BURST_BYTES, 5s)) << "the show ran on in the background";
    ASSERT_TRUE(tmux.send_keys({"jobs", "Enter"}));
    ASSERT_TRUE(wait_until([&] { return rows_containing(tmux.capture(), "Stopped") == 2; }, 20s))
        << "not stopped again\n" << tmux.capture().text();

    ASSERT_TRUE(tmux.send_keys({"fg", "Enter"}));
    ASSERT_TRUE(sound.take_until(sound.taken() + 2 * BURST_BYTES, 60s));
    const pane after = with_lowest_television(tmux.settled_capture());
    ASSERT_GT(after.top, 0) << "no television after fg\n" << after.text();
    const frame_tally t = tally_outside_picture(after, 0);
    EXPECT_EQ(t.wrong, 0) << t.first_wrong << "\n" << after.text();
    EXPECT_GE(t.typed, 101) << after.text();
    EXPECT_LE(t.typed, 126) << after.text();

    end_with_escape(tmux, sound, work);
}

// SIGSTOP cannot be caught, so the show learns of it only from the SIGCONT
// after it. Continued from outside, it is in the background: it must not
// draw over the shell, but stop again at the terminal as after bg; after fg
// the terminal is in the show's mode again and the television is drawn anew.
TEST(job_control, an_outside_stop_and_continue_follow_the_rules_of_bg_and_fg) {
    ASSERT_FALSE(find_program("bash").empty()) << "bash is needed";
    temp_directory work("job-control-stop-cont");
    sound_pipe sound(work.file("rada.wav"));
    ASSERT_TRUE(sound.open_ok());
    tmux_session tmux(work.path(), "cd " + work.path() + " && exec " + BASH, PANE_COLUMNS, PANE_ROWS);
    ASSERT_TRUE(tmux.started()) << "tmux (Debian: tmux) is needed\n" << read_file(work.file("tmux.err"));
    ASSERT_TRUE(wait_until([&] { return tmux.capture().rows[0].starts_with("$ "); }, 20s)) << tmux.capture().text();
    ASSERT_TRUE(tmux.send_keys({std::string(BEERTV_BINARY) + " -d", "Enter"}));
    ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + 100 * BURST_BYTES, 60s));
    const pid_t show = child_of(std::stoi(tmux.display("#{pane_pid}")));
    ASSERT_GT(show, 0);

    kill(show, SIGSTOP);
    ASSERT_TRUE(wait_until([&] { return rows_containing(tmux.capture(), "Stopped") == 1; }, 20s))
        << tmux.capture().text();
    kill(show, SIGCONT);
    EXPECT_FALSE(sound.take_until(sound.taken() + 20 * BURST_BYTES, 5s)) << "the show ran on in the background";
    ASSERT_TRUE(tmux.send_keys({"jobs", "Enter"}));
    ASSERT_TRUE(wait_until([&] { return rows_containing(tmux.capture(), "Stopped") == 2; }, 20s))
        << "not stopped again\n" << tmux.capture().text();

    ASSERT_TRUE(tmux.send_keys({"fg", "Enter"}));
    ASSERT_TRUE(sound.take_until(sound.taken() + 2 * BURST_BYTES, 60s));
    const pane after = with_lowest_television(tmux.settled_capture());
    ASSERT_GT(after.top, 0) << "no television after fg\n" << after.text();
    EXPECT_EQ(tally_outside_picture(after, 0).wrong, 0) << after.text();
    EXPECT_TRUE(terminal_in_show_mode(tmux)) << "after fg the terminal is still in the shell's mode";
    end_with_escape(tmux, sound, work);
}

}  // namespace
