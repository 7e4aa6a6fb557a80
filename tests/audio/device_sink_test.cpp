// "/dev/dsp" set-up against the fake device: each refusal gives its message
// on its stream and status 255 with the terminal untouched; the fragment
// request and the frames the show writes.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_dsp.h"
#include "support/fake_device.h"
#include "support/files.h"
#include "support/show_session.h"

namespace {

// A newline at the end of the text adds no empty line, and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Lower case with 0x and no leading zeros, so 0x0008000C becomes 0x8000c. The log is compared as
// text, so its numbers have to be written in this same form.
std::string hex(unsigned value) {
    char text[32];
    std::snprintf(text, sizeof text, "%#x", value);
    return text;
}

// The requests of a set-up in the order they must arrive. In the last one the upper half allows 8
// fragments and the lower half is the exponent of their size, 12 for 4096 bytes.
const std::vector<std::string> FULL_SET_UP = {
    "SETFMT 16", "SPEED 44100", "STEREO 1", "GETOSPACE", "SETFRAGMENT " + hex(0x0008000C)};

// A set-up that stops early leaves the beginning of the full list; count may be at most its
// length.
std::vector<std::string> first_requests(size_t count) {
    return std::vector<std::string>(FULL_SET_UP.begin(), FULL_SET_UP.begin() + count);
}

// One run of the show in a directory of its own. The members' order matters: log_path is built
// from dir, and the session, declared last, is destroyed before the directory it works in.
struct DeviceRun {
    temp_directory dir;
    std::string log_path = dir.file("device.log");
    std::unique_ptr<show_session> show;

    explicit DeviceRun(std::vector<std::string> settings, std::vector<std::string> extra_env = {}) {
        show_options options;
        options.working_dir = dir.path();
        settings.push_back("FAKE_DSP_LOG=" + log_path);
        settings.insert(settings.end(), extra_env.begin(), extra_env.end());
        options.env = fake_device_env(settings);
        show = std::make_unique<show_session>(options);
    }
    // The open line apart: its flags are checked on their own.
    std::vector<std::string> requests() const {
        auto lines = lines_of(read_file(log_path));
        // Searching backwards from position 0 can match only there, so this tests how the line
        // begins.
        if (!lines.empty() && lines[0].rfind("open ", 0) == 0) lines.erase(lines.begin());
        return lines;
    }
    unsigned open_flags() const {
        auto lines = lines_of(read_file(log_path));
        // All bits set is no valid answer: the access mode then differs from O_WRONLY, so a
        // missing open line fails the check, where 0 would look like real flags.
        if (lines.empty() || lines[0].rfind("open flags=", 0) != 0) return ~0u;
        // 11 is the length of "open flags=", and the number behind it is read as hexadecimal.
        return unsigned(std::strtoul(lines[0].c_str() + 11, nullptr, 16));
    }
};

struct RefusalCase {
    const char* name;
    std::vector<std::string> settings;
    std::string on_stdout;  // as the terminal shows it
    std::string on_stderr;
    std::vector<std::string> requests;  // what reached the device, in order
};

TEST(DeviceSink, EachRefusalEndsTheSetUpWithItsMessage) {
    // Standard output goes through the terminal, which turns a newline into \r\n; standard error
    // is caught apart and keeps the bare newline.
    const std::string mode = "couldn't set proper mode for /dev/dsp\r\n";
    const std::string playback = "couldn't get proper playback for /dev/dsp\r\n";
    // A failed request ends the set-up at once, so the list stops with it. A wrong answer is
    // judged only after format, rate and stereo were all requested, so another format still shows
    // three requests.
    const RefusalCase cases[] = {
        {"open fails", {"FAKE_DSP_FAIL=open"}, "", "/dev/dsp: No such device\n", {}},
        {"format request fails", {"FAKE_DSP_FAIL=SETFMT"}, mode, "", first_requests(1)},
        {"rate request fails", {"FAKE_DSP_FAIL=SPEED"}, mode, "", first_requests(2)},
        {"stereo request fails", {"FAKE_DSP_FAIL=STEREO"}, mode, "", first_requests(3)},
        {"device answers mono", {"FAKE_DSP_STEREO=0"}, playback, "", first_requests(3)},
        {"device answers another format", {"FAKE_DSP_FORMAT=8"}, playback, "", first_requests(3)},
        {"fragment request fails", {"FAKE_DSP_FAIL=SETFRAGMENT"}, "can't set fragments\r\n", "",
         FULL_SET_UP},
    };
    for (const auto& c : cases) {
        DeviceRun run(c.settings);
        show_session& show = *run.show;
        // Output, status and log are complete only once the show has ended, so nothing is compared
        // before.
        ASSERT_TRUE(show.wait_exit()) << c.name;
        EXPECT_EQ(show.exit_code(), 255) << c.name;
        EXPECT_EQ(show.output(), c.on_stdout) << c.name;
        EXPECT_EQ(show.error_text(), c.on_stderr) << c.name;
        EXPECT_EQ(run.requests(), c.requests) << c.name;
        // Nothing of the show mode was ever set.
        EXPECT_EQ(show.local_flags(), show.initial_local_flags()) << c.name;
        EXPECT_EQ(show.input_status_flags(), show.initial_status_flags()) << c.name;
    }
}

struct FragmentCase {
    const char* name;
    std::vector<std::string> settings;
    unsigned request;  // 8 fragments at most, and the size as a power of two
    bool warned;
};

// The fragment request is made to fail so the run stops right after it.
TEST(DeviceSink, FragmentRequestFollowsTheReportedSize) {
    // The lower half is the size's exponent, rounded down: 32767 gives 14 (0xE), 32768 gives 15
    // (0xF) and is the first to be warned about. It is held between 4 and 16, so 8 bytes become 16
    // and 1 MiB becomes 64 KiB. Without a usable size the request is for 4096 bytes.
    const FragmentCase cases[] = {
        {"4096 bytes", {"FAKE_DSP_FRAGSIZE=4096"}, 0x0008000C, false},
        {"32767 bytes", {"FAKE_DSP_FRAGSIZE=32767"}, 0x0008000E, false},
        {"32768 bytes", {"FAKE_DSP_FRAGSIZE=32768"}, 0x0008000F, true},
        {"64 KiB", {"FAKE_DSP_FRAGSIZE=65536"}, 0x00080010, true},
        {"1 MiB, more than a fragment may be", {"FAKE_DSP_FRAGSIZE=1048576"}, 0x00080010, true},
        {"8 bytes, less than a fragment may be", {"FAKE_DSP_FRAGSIZE=8"}, 0x00080004, false},
        {"no size reported", {"FAKE_DSP_FRAGSIZE=0"}, 0x0008000C, false},
        {"space request fails", {"FAKE_DSP_FAIL=GETOSPACE,SETFRAGMENT"}, 0x0008000C, false},
    };
    const std::string warning = "you have a big fragment size, audio might be delayed\r\n";
    for (const auto& c : cases) {
        auto settings = c.settings;
        // A case with its own list of failures already names SETFRAGMENT there and must not get a
        // second setting of the same name. Only the first setting is looked at, so that list has
        // to stand first.
        if (settings[0].rfind("FAKE_DSP_FAIL=", 0) != 0) settings.push_back("FAKE_DSP_FAIL=SETFRAGMENT");
        DeviceRun run(settings);
        show_session& show = *run.show;
        ASSERT_TRUE(show.wait_exit()) << c.name;
        EXPECT_EQ(show.exit_code(), 255) << c.name;
        EXPECT_EQ(show.output(), (c.warned ? warning : "") + "can't set fragments\r\n") << c.name;
        const auto requests = run.requests();
        // Stops before the fifth line is read if there are fewer. A space request that fails is
        // logged as well, so the count is the same in each case.
        ASSERT_EQ(requests.size(), 5u) << c.name;
        EXPECT_EQ(requests[4], "SETFRAGMENT " + hex(c.request)) << c.name;
    }
}

// A device that accepted everything: the show runs, silently about the rate
// the device chose, writes each frame in one 4-byte write, and ends on ESC.
TEST(DeviceSink, AcceptedSetUpRunsTheShow) {
    // Kept apart from the runs' directories, which go with each pass of the loop, because the
    // counters are read after it.
    temp_directory counters_dir;
    const std::string counters_path = counters_dir.file("counters");
    ASSERT_TRUE(write_file(counters_path, std::string(sizeof(fake_dsp_counters), '\0')));
    for (const char* rate : {"44100", "48000"}) {
        std::vector<std::string> settings{std::string("FAKE_DSP_RATE=") + rate, "FAKE_DSP_COUNTERS=" + counters_path};
        DeviceRun run(settings);
        show_session& show = *run.show;
        // The key is typed only once show mode is on, so that it reaches a show that is already
        // running.
        ASSERT_TRUE(show.wait_show_mode()) << rate;
        show.type("\x1b");
        ASSERT_TRUE(show.wait_exit()) << rate;
        EXPECT_EQ(show.exit_code(), 0) << rate;
        EXPECT_TRUE(show.output().ends_with(expected_ending(INTERRUPTED_ENDING))) << rate;
        // These words occur in the set-up's refusals and in its warning, so their absence means
        // that none was printed.
        EXPECT_EQ(show.output().find("couldn't"), std::string::npos) << rate;
        EXPECT_EQ(show.output().find("fragment"), std::string::npos) << rate;
        EXPECT_EQ(show.error_text(), "") << rate;
        EXPECT_EQ(run.requests(), FULL_SET_UP) << rate;
        // Write-only, and never created or truncated.
        const unsigned flags = run.open_flags();
        // The access mode is a value under a mask and not a single flag, so it is cut out and
        // compared.
        EXPECT_EQ(flags & O_ACCMODE, unsigned(O_WRONLY)) << rate;
        EXPECT_EQ(flags & (O_CREAT | O_TRUNC), 0u) << rate;
    }
    fake_dsp_counters counts;
    ASSERT_TRUE(read_record(counters_path, &counts));
    // Without this the two checks below would also pass for a show that wrote nothing, with 0 odd
    // writes and 0 bytes.
    EXPECT_GT(counts.device_writes, 0u);
    EXPECT_EQ(counts.odd_writes, 0u);
    // Four bytes are one frame: two channels of 16 bits each.
    EXPECT_EQ(counts.device_bytes, 4 * counts.device_writes);
}

}  // namespace
