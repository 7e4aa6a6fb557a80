// The event loop when waiting for events fails: nothing can mend that, so
// the loop ends at once with the reason, and the channel says it and exits 1
// instead of ending as if asked to.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "channel/event_loop.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

// The loop's own epoll descriptor, the process's only one.
int epoll_descriptor() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[eventpoll]")
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST(EventLoop, AFailedWaitEndsTheLoopWithItsReason) {
    ASSERT_TRUE(open_event_loop());
    const int epoll = epoll_descriptor();
    ASSERT_GE(epoll, 0);
    const int plain = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    ASSERT_EQ(dup2(plain, epoll), epoll);  // no longer an epoll set: the wait fails with EINVAL
    close(plain);
    errno = 0;
    EXPECT_FALSE(run_event_loop());
    EXPECT_EQ(errno, EINVAL);
}

TEST(EventLoop, TheChannelSaysWhyAndExits1WhenItsWaitFails) {
    temp_directory dir;
    child_setup setup;
    setup.argv = {BEERTV_CHANNEL_BINARY, "--listen", "127.0.0.1:0"};
    // A library preloaded in front of a sanitizer's runtime is no fault here.
    setup.environment = {std::string("LD_PRELOAD=") + FAILING_EPOLL_WAIT_PRELOAD, "ASAN_OPTIONS=verify_asan_link_order=0"};
    setup.stderr_path = dir.file("channel.log");
    const child_result r = run_to_end(setup, std::chrono::seconds(60));
    const std::string log = read_file(dir.file("channel.log"));
    ASSERT_TRUE(r.exited) << log;
    EXPECT_EQ(r.status, 1) << log;
    EXPECT_NE(log.find("on the air at 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("beertv-channel: waiting for events failed: Cannot allocate memory\n"), std::string::npos) << log;
}

}  // namespace
