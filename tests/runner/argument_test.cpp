// The command line decides between the device and rada.wav.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/show.h"
#include "runner/show_command.h"
#include "support/fake_device.h"
#include "support/show_session.h"

namespace {

struct ModeCase {
    std::vector<std::string> args;
    bool file_mode;
};

const ModeCase MODE_CASES[] = {
    {{}, false},
    {{"-d"}, true},
    {{"-dx"}, false},
    {{"x", "-d"}, false},
    {{"-d", "extra"}, true},
    {{""}, false},
    {{"-D"}, false},
};

std::string describe(const std::vector<std::string>& args) {
    std::string text = "beertv";
    for (auto& a : args) text += " '" + a + "'";
    return text;
}

TEST(CommandLine, OnlyAFirstArgumentOfExactlyDashDSelectsFileMode) {
    for (const auto& c : MODE_CASES) {
        std::vector<std::string> storage{"beertv"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        show_command command;
        char error[256];
        const bool parsed = parse_show_command(int(storage.size()), argv.data(), &command, error, sizeof error);
        EXPECT_EQ(parsed && command.file_mode, c.file_mode) << describe(c.args);
    }
}

// The binary's choice, seen from outside without running a show: rada.wav is
// a directory and the device refuses to open, so either way the set-up fails
// at once, and the message tells which sink was tried.
TEST(CommandLine, TheBinaryOpensTheSinkTheArgumentsChoose) {
    for (const auto& c : MODE_CASES) {
        temp_directory dir;
        ASSERT_EQ(mkdir(dir.file("rada.wav").c_str(), 0755), 0);
        show_options options;
        options.args = c.args;
        options.working_dir = dir.path();
        options.env = fake_device_env({"FAKE_DSP_FAIL=open"});
        show_session show(options);
        ASSERT_TRUE(show.wait_exit()) << describe(c.args);
        EXPECT_EQ(show.exit_code(), 255) << describe(c.args);
        if (c.file_mode) {
            EXPECT_EQ(show.output(), "Passing beer to rada.wav\r\n") << describe(c.args);
            EXPECT_EQ(show.error_text(), "rada.wav: Is a directory\n") << describe(c.args);
        } else {
            EXPECT_EQ(show.output(), "") << describe(c.args);
            EXPECT_EQ(show.error_text(), "/dev/dsp: No such device\n") << describe(c.args);
        }
    }
}

}  // namespace
