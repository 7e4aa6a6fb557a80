// Every way the show ends early, run on a pseudo-terminal as a user would:
// the area is cleared, ":C" stands there, the terminal and standard input are
// given back as they were, and the exit status is 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/files.h"
#include "support/show_session.h"
#include "support/wait_until.h"

namespace {

std::string visible(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == 0x1b) text += "\\e";
        else if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else text += char(c);
    }
    return text;
}

std::string tail_of(const std::string& output) {
    const size_t keep = 200;
    return visible(output.size() > keep ? std::string_view(output).substr(output.size() - keep) : output);
}

// The ending wrote the real sizes of the file into its header.
void expect_header_fits_file(const temp_directory& dir) {
    const std::string wav = read_file(dir.file("rada.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(le32_at(wav, 40), wav.size() - 44);
    EXPECT_EQ(le32_at(wav, 4), wav.size() - 8);
    EXPECT_EQ((wav.size() - 44) % 4, 0u) << "a torn frame";
}

void expect_interrupted_ending(show_session& show, const std::string& what) {
    ASSERT_TRUE(show.wait_exit()) << what << ": the show did not end";
    EXPECT_TRUE(show.exited_normally()) << what << ": killed by signal " << show.killed_by();
    EXPECT_EQ(show.exit_code(), 0) << what;
    const std::string ending = expected_ending(INTERRUPTED_ENDING);
    EXPECT_TRUE(show.output().ends_with(ending)) << what << ": the output ends with " << tail_of(show.output());
    EXPECT_EQ(count_of(show.output(), ending), 1u) << what;
    EXPECT_EQ(show.local_flags(), show.initial_local_flags()) << what;
    EXPECT_EQ(show.input_status_flags(), show.initial_status_flags()) << what;
}

// What the show left unread on the terminal, taken without waiting.
std::string unread_terminal_input(const show_session& show) {
    const int fd = show.open_terminal_again(O_RDWR | O_NONBLOCK);
    struct termios attributes;
    tcgetattr(fd, &attributes);
    attributes.c_lflag &= ~tcflag_t(ICANON);
    tcsetattr(fd, TCSANOW, &attributes);
    std::string bytes;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
    close(fd);
    return bytes;
}

struct KeyCase {
    const char* name;
    std::string typed;
};

// The show reads one byte per poll, so whatever follows the ESC is still
// queued when it ends; it was typed for the show and must not reach the shell.
TEST(Ending, KeysThatEndTheShow) {
    const KeyCase cases[] = {
        {"ESC", "\x1b"},
        {"an arrow key", "\x1b[A"},
        {"bytes queued ahead of ESC", "ab-c\x1b"},
        {"bytes on both sides of ESC", "xy\x1bzw"},
    };
    for (const auto& c : cases) {
        temp_directory dir;
        show_session show(file_mode_in(dir.path()));
        ASSERT_TRUE(show.wait_show_mode()) << c.name;
        show.type(c.typed);
        expect_interrupted_ending(show, c.name);
        EXPECT_EQ(show.unread_input(), 0) << c.name;
        EXPECT_EQ(unread_terminal_input(show), "") << c.name;
        expect_header_fits_file(dir);
    }
}

struct SignalCase {
    const char* name;
    std::string typed;  // through the terminal, when not empty
    int signal_number;  // from another process otherwise
};

TEST(Ending, TerminationSignalsEndTheShow) {
    const SignalCase cases[] = {
        {"Ctrl-C", "\x03", 0},
        {"Ctrl-\\", "\x1c", 0},
        {"SIGTERM", "", SIGTERM},
        {"SIGQUIT", "", SIGQUIT},
        {"SIGABRT", "", SIGABRT},
        {"SIGINT", "", SIGINT},
        {"SIGPIPE", "", SIGPIPE},
        {"SIGHUP", "", SIGHUP},
    };
    for (const auto& c : cases) {
        temp_directory dir;
        show_session show(file_mode_in(dir.path()));
        ASSERT_TRUE(show.wait_show_mode()) << c.name;
        if (!c.typed.empty()) show.type(c.typed);
        else show.send_signal(c.signal_number);
        expect_interrupted_ending(show, c.name);
        expect_header_fits_file(dir);
    }
}

TEST(Ending, OtherKeysAreNeitherEchoedNorActedUpon) {
    temp_directory dir;
    show_session show(file_mode_in(dir.path()));
    ASSERT_TRUE(show.wait_show_mode());
    show.type("q\xfe_1\t");
    ASSERT_TRUE(show.wait_until([&] { return show.unread_input() == 0 || !show.running(); }));
    EXPECT_TRUE(show.running()) << "a key other than ESC ended the show";
    show.send_signal(SIGTERM);
    expect_interrupted_ending(show, "SIGTERM after other keys");
    EXPECT_EQ(show.output().find('\xfe'), std::string::npos) << "the key was echoed";
}

// A burst of different termination signals still gives one ending.
TEST(Ending, SignalsArrivingTogetherGiveOneEnding) {
    temp_directory dir;
    show_session show(file_mode_in(dir.path()));
    ASSERT_TRUE(show.wait_show_mode());
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGHUP, SIGTERM}) show.send_signal(sig);
    expect_interrupted_ending(show, "signal burst");
}

// ESC first, then signals while the ending may still be running.
TEST(Ending, SignalsDuringTheEndingChangeNothing) {
    temp_directory dir;
    show_session show(file_mode_in(dir.path()));
    ASSERT_TRUE(show.wait_show_mode());
    show.type("\x1b");
    for (int i = 0; i < 20 && show.running(); ++i) show.send_signal(i % 2 ? SIGINT : SIGTERM);
    expect_interrupted_ending(show, "ESC then signals");
}

// The ending as it reaches a pipe rather than a terminal: plain newlines.
std::string piped_ending(std::string_view text) {
    std::string ending = expected_ending(text);
    for (size_t at; (at = ending.find("\r\n")) != std::string::npos;) ending.erase(at, 1);
    return ending;
}

constexpr int OTHER_SIGNALS[] = {SIGINT, SIGQUIT, SIGHUP, SIGABRT, SIGPIPE, SIGTERM};

// Sends the other termination signals to a show whose ending is held in a
// write, gives them time to arrive, lets the ending go on, and returns all
// the show wrote.
std::string signal_held_ending(show_session& show) {
    for (int sig : OTHER_SIGNALS) show.send_signal(sig);
    // Held back as they should be, they are pending; a handler that runs
    // instead blocks in a write of its own. Either way the wait ends.
    wait_until([&] {
        for (int sig : OTHER_SIGNALS)
            if (!show.holds_pending_signal(sig)) return false;
        return true;
    }, 2s);
    EXPECT_TRUE(show.wait_exit()) << "the ending did not finish once its output was read";
    EXPECT_TRUE(show.exited_normally()) << "killed by signal " << show.killed_by();
    EXPECT_EQ(show.exit_code(), 0);
    return show.output();
}

// The ending stopped in the middle of a write, standard output a pipe that
// nobody reads, while further termination signals arrive: they must neither
// start a second ending nor cut into the first. Begun by ESC, only the
// ending's own signal mask protects it; begun by a signal, so does the
// handler's.
TEST(Ending, SignalsWhileTheEndingIsHeldInAWrite) {
    const std::string ending = piped_ending(INTERRUPTED_ENDING);

    // ESC as the first byte read: what the show writes when nothing holds it.
    temp_directory reference_dir;
    show_options reference_options = file_mode_in(reference_dir.path());
    reference_options.input = show_input::pipe;
    reference_options.pipe_input = "\x1b";
    reference_options.stdout_to_pipe = true;
    show_session reference(reference_options);
    ASSERT_TRUE(reference.wait_exit());
    const std::string unheld = reference.output();
    ASSERT_TRUE(unheld.ends_with(ending)) << tail_of(unheld);
    const int before_ending = int(unheld.size() - ending.size());

    {
        SCOPED_TRACE("ended by ESC");
        temp_directory dir;
        show_options options = reference_options;
        options.working_dir = dir.path();
        // Room for what comes before the ending and half of the ending.
        options.output_room = before_ending + int(ending.size()) / 2;
        show_session show(options);
        ASSERT_TRUE(wait_until([&] { return show.unread_input() == 0 && show.held_in_output_write(); }, 60s))
            << "the ending was never held";
        EXPECT_EQ(signal_held_ending(show), unheld);
    }
    {
        SCOPED_TRACE("ended by SIGTERM");
        temp_directory dir;
        show_options options = file_mode_in(dir.path());
        options.input = show_input::pipe;
        options.stdout_to_pipe = true;
        // Too little room for the intro's first write, enough for part of
        // the ending.
        options.output_room = int(ending.size()) / 2;
        show_session show(options);
        ASSERT_TRUE(wait_until([&] { return show.catches_termination() && show.held_in_output_write(); }, 60s))
            << "the show never blocked on its output";
        show.send_signal(SIGTERM);
        ASSERT_TRUE(wait_until([&] { return show.blocks_signal(SIGTERM) && show.held_in_output_write(); }, 60s))
            << "the ending was never held";
        EXPECT_EQ(signal_held_ending(show), ending);
    }
}

// Standard output that takes nothing, ever: a pipe nobody reads, a terminal
// held with Ctrl-S. A signal or ESC still ends the show: the ending's writes
// give up after a short wait, the terminal gets its settings back, and the
// process exits with status 0. Nothing of the show's output is read until it
// has ended.
TEST(Ending, AnOutputThatTakesNothingDoesNotHoldTheEndingForEver) {
    constexpr auto BOUND = 30s;  // far beyond the ending's patience
    {
        SCOPED_TRACE("a pipe nobody reads, SIGTERM");
        temp_directory dir;
        show_options options = file_mode_in(dir.path());
        options.stdout_to_pipe = true;
        options.output_room = 0;
        show_session show(options);
        ASSERT_TRUE(wait_until([&] { return show.catches_termination() && show.held_in_output_write(); }, 60s));
        show.send_signal(SIGTERM);
        ASSERT_TRUE(show.wait_exit_without_reading(BOUND)) << "the ending waits for ever";
        EXPECT_TRUE(show.exited_normally()) << "killed by signal " << show.killed_by();
        EXPECT_EQ(show.exit_code(), 0);
        EXPECT_EQ(show.local_flags(), show.initial_local_flags());
    }
    {
        SCOPED_TRACE("a pipe nobody reads, ESC, the ending itself held");
        temp_directory dir;
        show_options options = file_mode_in(dir.path());
        options.input = show_input::pipe;
        options.pipe_input = "\x1b";
        options.stdout_to_pipe = true;
        show_session unheld(options);
        ASSERT_TRUE(unheld.wait_exit());
        // What comes before the ending fits, and half of the ending.
        options.output_room = int(unheld.output().size() - piped_ending(INTERRUPTED_ENDING).size() / 2);
        show_session show(options);
        ASSERT_TRUE(wait_until([&] { return show.unread_input() == 0 && show.held_in_output_write(); }, 60s));
        ASSERT_TRUE(show.wait_exit_without_reading(BOUND)) << "the ending waits for ever";
        EXPECT_TRUE(show.exited_normally()) << "killed by signal " << show.killed_by();
        EXPECT_EQ(show.exit_code(), 0);
    }
    {
        SCOPED_TRACE("a terminal held with Ctrl-S, SIGTERM");
        temp_directory dir;
        show_session show(file_mode_in(dir.path()));
        ASSERT_TRUE(show.wait_show_mode());
        show.type("\x13");
        ASSERT_TRUE(wait_until([&] { return show.held_in_output_write(); }, 60s)) << "Ctrl-S held nothing";
        show.send_signal(SIGTERM);
        ASSERT_TRUE(show.wait_exit(BOUND)) << "the ending waits for ever";
        EXPECT_TRUE(show.exited_normally()) << "killed by signal " << show.killed_by();
        EXPECT_EQ(show.exit_code(), 0);
        EXPECT_EQ(show.local_flags(), show.initial_local_flags());
        expect_header_fits_file(dir);
    }
}

// A terminal whose output queue is full when the show ends: the ending waits
// for room instead of being lost.
TEST(Ending, ReachesAFullTerminal) {
    temp_directory dir;
    show_session show(file_mode_in(dir.path()));
    ASSERT_TRUE(show.wait_show_mode());
    const int filler = show.open_terminal_again(O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string junk(4096, '.');
    while (write(filler, junk.data(), junk.size()) > 0) {
    }
    close(filler);
    show.type("\x1b");
    // Give the show time to meet the full queue before anything is read.
    std::this_thread::sleep_for(500ms);
    expect_interrupted_ending(show, "ESC with a full terminal");
}

TEST(Ending, StandardOutputPipeClosedByItsReader) {
    temp_directory dir;
    show_options options = file_mode_in(dir.path());
    options.stdout_to_pipe = true;
    show_session show(options);
    ASSERT_TRUE(show.wait_show_mode());
    show.close_output_pipe();
    ASSERT_TRUE(show.wait_exit());
    EXPECT_TRUE(show.exited_normally()) << "killed by signal " << show.killed_by();
    EXPECT_EQ(show.exit_code(), 0);
    EXPECT_EQ(show.local_flags(), show.initial_local_flags());
    EXPECT_EQ(show.input_status_flags(), show.initial_status_flags());
}

TEST(Ending, StandardInputFromAFile) {
    temp_directory dir;
    const std::string keys = dir.file("keys");
    ASSERT_TRUE(write_file(keys, "ab\x1b" "cd"));
    show_options options = file_mode_in(dir.path());
    options.input = show_input::file;
    options.input_file = keys;
    show_session show(options);
    expect_interrupted_ending(show, "ESC from a file");
    EXPECT_EQ(show.local_flags(), show.initial_local_flags());
}

TEST(Ending, StandardInputFromAPipe) {
    temp_directory dir;
    show_options options = file_mode_in(dir.path());
    options.input = show_input::pipe;
    show_session show(options);
    ASSERT_TRUE(show.wait_show_mode());
    show.feed_pipe("x");
    ASSERT_TRUE(show.wait_until([&] { return show.unread_input() == 0 || !show.running(); }));
    EXPECT_TRUE(show.running()) << "a byte other than ESC ended the show";
    show.feed_pipe("\x1b");
    expect_interrupted_ending(show, "ESC through a pipe");
}

TEST(Ending, StandardInputFromDevNullRunsUntilASignal) {
    temp_directory dir;
    show_options options = file_mode_in(dir.path());
    options.input = show_input::null_device;
    show_session show(options);
    ASSERT_TRUE(show.wait_show_mode());
    // Every poll meets the end of input; the show goes on.
    const std::string wav = dir.file("rada.wav");
    ASSERT_TRUE(show.wait_until([&] {
        struct stat st;
        return !show.running() || (stat(wav.c_str(), &st) == 0 && st.st_size > 1000000);
    }));
    EXPECT_TRUE(show.running());
    show.send_signal(SIGTERM);
    expect_interrupted_ending(show, "SIGTERM with /dev/null as input");
}

}  // namespace
