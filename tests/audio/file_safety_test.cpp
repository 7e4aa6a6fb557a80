// What rada.wav's name may stand for before the show writes: an earlier
// recording that a failed start-up must leave whole, and, in a directory
// that everybody writes to, a link another user planted there.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/show_session.h"
#include "support/temp_directory.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define BEERTV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BEERTV_UNDER_ASAN 1
#endif
#endif

constexpr char EARLIER_RECORDING[] = "RIFF an earlier recording";

// Room for the program and rada.wav, not for the recordings' 12 MB scratch.
constexpr char STARVED_ADDRESS_SPACE[] = "--as=12582912";

TEST(RadaWav, AStartUpThatFailsLeavesAnEarlierFileWhole) {
#ifdef BEERTV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    temp_directory dir;
    ASSERT_TRUE(write_file(dir.file("rada.wav"), EARLIER_RECORDING));
    show_options options = file_mode_in(dir.path());
    options.program = find_program("prlimit");
    ASSERT_FALSE(options.program.empty()) << "prlimit (util-linux) is needed";
    options.args = {STARVED_ADDRESS_SPACE, BEERTV_BINARY, "-d"};
    show_session show(options);
    ASSERT_TRUE(show.wait_exit());
    EXPECT_EQ(show.exit_code(), 255);
    EXPECT_EQ(show.error_text(), "beertv: not enough memory to decode the recordings\n");
    EXPECT_EQ(read_file(dir.file("rada.wav")), EARLIER_RECORDING) << "the earlier file was emptied";
}

constexpr uid_t OTHER_USER = 65534;  // nobody
constexpr char SECRET[] = "only root may write this";

struct link_case {
    const char* name;
    mode_t directory_mode;
    uid_t directory_owner;
    uid_t link_owner;
    bool followed;
};

// The kernel's protected-symlinks rule, whatever the machine's setting: in a
// world-writable sticky directory a link is followed only when it belongs to
// the directory's owner or to the user who follows it. The show runs as root
// here, so a link that is followed overwrites a root-only file.
TEST(RadaWav, ALinkPlantedByAnotherUserInASharedDirectoryIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give links and directories to another user";
    const uid_t self = geteuid();
    const link_case cases[] = {
        {"another user's link in a shared directory", 01777, self, OTHER_USER, false},
        {"the caller's own link in a shared directory", 01777, self, self, true},
        {"the shared directory's owner's link", 01777, OTHER_USER, OTHER_USER, true},
        {"another user's link in a directory without the sticky bit", 0777, self, OTHER_USER, true},
        {"another user's link in a sticky directory nobody else may write", 01755, self, OTHER_USER, true},
    };
    for (const auto& c : cases) {
        temp_directory dir;
        const std::string shared = dir.file("shared");
        const std::string target = dir.file("secret");
        ASSERT_TRUE(write_file(target, SECRET));
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), c.directory_owner, 0), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.directory_mode), 0);
        const std::string link = shared + "/rada.wav";
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.link_owner, 0), 0);
        ASSERT_TRUE(write_file(dir.file("keys"), "\x1b"));

        show_options options = file_mode_in(shared);
        options.input = show_input::file;
        options.input_file = dir.file("keys");
        show_session show(options);
        ASSERT_TRUE(show.wait_exit()) << c.name;
        const std::string written = read_file(target);
        if (c.followed) {
            EXPECT_EQ(show.exit_code(), 0) << c.name;
            EXPECT_EQ(show.error_text(), "") << c.name;
            EXPECT_EQ(written.size(), 44u + 1024u * 4u) << c.name << ": the link was not followed";
        } else {
            EXPECT_EQ(show.exit_code(), 255) << c.name;
            EXPECT_EQ(show.error_text(), "rada.wav: Permission denied\n") << c.name;
            EXPECT_EQ(written, SECRET) << c.name << ": the planted link was followed";
        }
        struct stat status;
        EXPECT_EQ(lstat(link.c_str(), &status), 0) << c.name;
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << c.name << ": the link itself was replaced";
    }
}

}  // namespace
