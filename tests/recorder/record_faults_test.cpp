// The recorder when its show or its own run ends the wrong way: a show that
// dies, or ends without marking its recording complete, is never published
// as a recording, a stop at any moment leaves neither files nor processes
// behind, and the files it writes cannot be redirected by anybody else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;

namespace {

// The first child of a process, from the kernel's list; -1 while it has none.
pid_t first_child_of(pid_t pid) {
    const std::string children =
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return children.empty() ? -1 : pid_t(std::stol(children));
}

// True while some process of the group is left (a zombie counts).
bool group_has_members(pid_t group) { return kill(-group, 0) == 0; }

long long size_of_entry_starting(const std::string& directory, const std::string& prefix) {
    for (const std::string& name : entry_names(directory))
        if (name.rfind(prefix, 0) == 0) return file_size(directory + "/" + name);
    return -1;
}

// The show dies during the intro, by an abort of its own or a fatal signal:
// that is a failure with its reason, and nothing takes a final name.
TEST(RecorderFaults, AShowThatDiesIsNotARecording) {
    // No core files from the show's death.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // SIGILL rather than SIGSEGV, which the sanitizers catch and turn into an exit.
    for (int signal_number : {SIGABRT, SIGILL, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        temp_directory dir("record-abort");
        const std::string out = dir.file("out");
        child_setup setup;
        setup.argv = {BEERTV_RECORD, "--pictures", "5000", out};
        setup.stderr_path = dir.file("stderr");
        child_process recorder(setup);
        pid_t show = -1;
        ASSERT_TRUE(wait_until(
            [&] {
                show = first_child_of(recorder.pid());
                return show > 0 && size_of_entry_starting(out, ".beertv.cast") > 20000;
            },
            60s));
        ASSERT_EQ(kill(show, signal_number), 0);
        const child_result result = recorder.wait(60s);
        const std::string error = read_file(setup.stderr_path);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 1) << error;
        EXPECT_NE(error.find("beertv-record: the show"), std::string::npos) << error;
        EXPECT_NE(error.find(strsignal(signal_number)), std::string::npos) << error;
        EXPECT_EQ(entry_names(out), std::vector<std::string>{});
    }
}

// The show's process ends with status 0 and both files written whole, but
// without its mark that they are complete: that is no recording either.
TEST(RecorderFaults, AShowThatEndsWithoutItsCompleteMarkIsNotARecording) {
    temp_directory dir("record-unmarked");
    const std::string out = dir.file("out");
    child_setup setup;
    setup.argv = {BEERTV_RECORD, "--pictures", "20", out};
    setup.stderr_path = dir.file("stderr");
    // A sanitized recorder would refuse a library preloaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setup.environment = {std::string("LD_PRELOAD=") + UNMARKED_END_LIBRARY,
                         std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan != 0 ? std::string(asan) + ":" : "") +
                             "verify_asan_link_order=0"};
    const child_result result = run_to_end(setup, 60s);
    const std::string error = read_file(setup.stderr_path);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << error;
    EXPECT_NE(error.find("the show ended before its recording was complete"), std::string::npos) << error;
    EXPECT_EQ(entry_names(out), std::vector<std::string>{});
}

// Standard output closed: the recording goes on as with it open.
TEST(RecorderFaults, ClosedStandardOutputChangesNothing) {
    temp_directory dir("record-closed");
    child_setup setup;
    setup.argv = {"/bin/sh", "-c", "exec \"$0\" --pictures 20 \"$1\" >&-", BEERTV_RECORD, dir.file("out")};
    setup.stderr_path = dir.file("stderr");
    const child_result result = run_to_end(setup, 60s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << read_file(setup.stderr_path);
    EXPECT_EQ(entry_names(dir.file("out")), (std::vector<std::string>{"beertv.cast", "beertv.vtt", "beertv.wav"}));
}

// SIGTERM at every moment of the first milliseconds, when the directory, the
// partial files and the show's process come into being: afterwards no file
// but the finished ones, and no process of the recorder's left anywhere.
TEST(RecorderFaults, StoppedAtAnyMomentLeavesNothingBehind) {
    temp_directory dir("record-early-stop");
    const std::string out = dir.file("out");
    // Bounded in runs and in time; the delays sweep 0 to 6 ms over and over.
    const auto give_up_at = std::chrono::steady_clock::now() + 20s;
    int runs = 0;
    for (; runs < 240 && std::chrono::steady_clock::now() < give_up_at; ++runs) {
        const auto delay = std::chrono::microseconds((runs * 250) % 6000);
        SCOPED_TRACE("run " + std::to_string(runs) + ", SIGTERM after " + std::to_string(delay.count()) + " us");
        child_setup setup;
        // Long enough that a show left running would still be there.
        setup.argv = {BEERTV_RECORD, "--pictures", "5000", out};
        setup.stderr_path = dir.file("stderr");
        child_process recorder(setup);
        std::this_thread::sleep_for(delay);
        recorder.send(SIGTERM);
        const child_result result = recorder.wait(30s);
        ASSERT_FALSE(result.timed_out);
        ASSERT_TRUE(result.exited ? result.status == 128 + SIGTERM : result.signal == SIGTERM)
            << "exit " << result.status << " signal " << result.signal << ": " << read_file(setup.stderr_path);
        // An orphan is reaped by the system at its own pace; a live one stays.
        ASSERT_TRUE(wait_until([&] { return !group_has_members(recorder.pid()); }, 2s))
            << "a process of the recorder outlived it";
        const std::vector<std::string> left = entry_names(out);
        ASSERT_TRUE(left.empty()) << left.front();
    }
    EXPECT_GT(runs, 50);
}

// The files in the making cannot be planted: a link at the name a partial
// file once had (".beertv.wav.partial-<pid>") is never followed. Planted
// before the recorder looks, it is refused as a stranger in OUTDIR; planted
// after, it is left alone; either way the recorder's own names are new.
TEST(RecorderFaults, PartialFilesAreNotPlantable) {
    temp_directory dir("record-plant");
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    write_file(dir.file("precious"), "keep me");
    child_setup setup;
    setup.argv = {BEERTV_RECORD, "--pictures", "20", out};
    setup.stderr_path = dir.file("stderr");
    child_process recorder(setup);
    const std::string pid = std::to_string(recorder.pid());
    std::vector<std::string> planted;
    for (const char* name : {"beertv.cast", "beertv.wav"}) {
        planted.push_back(std::string(".") + name + ".partial-" + pid);
        std::filesystem::create_symlink(dir.file("precious"), out + "/" + planted.back());
    }
    std::vector<std::string> seen;
    for (int i = 0; i < 2000 && recorder.running(); ++i) {
        for (const std::string& name : entry_names(out))
            if (name.find(".partial") != std::string::npos &&
                std::find(planted.begin(), planted.end(), name) == planted.end() &&
                std::find(seen.begin(), seen.end(), name) == seen.end())
                seen.push_back(name);
        std::this_thread::sleep_for(1ms);
    }
    const child_result result = recorder.wait(60s);
    EXPECT_TRUE(result.exited);
    EXPECT_TRUE(read_file(dir.file("precious")) == "keep me") << "the planted link was followed";
    for (const std::string& name : seen) EXPECT_EQ(name.find(pid), std::string::npos) << name;
    for (const char* name : {"beertv.cast", "beertv.wav"}) {
        struct stat status;
        if (lstat((out + "/" + name).c_str(), &status) == 0) {
            EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
        }
    }
    if (result.status != 0) {
        EXPECT_NE(read_file(setup.stderr_path).find("not a file of a recording"), std::string::npos)
            << read_file(setup.stderr_path);
    }
}

}  // namespace
