// The ssh host key: made when missing (ed25519, private, fingerprint as the
// OpenSSH tools print it), used when present, refused when others can get at it.
#include "channel/ssh_host_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

// The fingerprint ssh-keygen reads from the key file.
std::string keygen_fingerprint(const temp_directory& directory, const std::string& key_path) {
    // Gets a second opinion on the fingerprint by running ssh-keygen with its output sent to a
    // file in the test's directory. Any failure, from a bad exit status to output without a
    // fingerprint, gives an empty string.
    child_setup setup;
    setup.argv = {find_program("ssh-keygen"), "-l", "-f", key_path};
    setup.stdout_path = directory.file("fingerprint.txt");
    const child_result result = run_to_end(setup, std::chrono::seconds(30));
    if (!result.exited || result.status != 0) return "";
    const std::string line = read_file(setup.stdout_path);
    const size_t start = line.find("SHA256:");
    if (start == std::string::npos) return "";
    // Cuts from "SHA256:" up to the next space. In a line such as "256 SHA256:... comment
    // (ED25519)" the start is 4, so the key size before it and the comment after it fall away.
    // Without a following space the rest of the line is taken.
    return line.substr(start, line.find(' ', start) - start);
}

// Frees the key when the scope ends, also when a failed ASSERT leaves the test early; a null key
// is fine for ssh_key_free. It must not be copied, or both copies would free the same key.
struct key_holder {
    host_key_result result;
    ~key_holder() { ssh_key_free(result.key); }
};

TEST(ssh_host_key, a_missing_key_is_made_private_and_then_used_as_it_is) {
    ASSERT_NE(find_program("ssh-keygen"), "") << "ssh-keygen (openssh-client) is needed";
    temp_directory directory("host-key");
    const std::string path = directory.file("host_key");
    const mode_t saved_mask = umask(0);  // the file is private whatever the umask
    key_holder made {load_or_make_host_key(path)};
    // The umask belongs to the whole process, so it is put back before any assertion can leave the
    // test.
    umask(saved_mask);
    ASSERT_NE(made.result.key, nullptr) << made.result.error;
    EXPECT_TRUE(made.result.made);
    EXPECT_EQ(ssh_key_type(made.result.key), SSH_KEYTYPE_ED25519);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(made.result.fingerprint, keygen_fingerprint(directory, path));
    // Also rules out that the comparison above passed with two empty strings, which is what
    // keygen_fingerprint gives on failure.
    EXPECT_EQ(made.result.fingerprint.rfind("SHA256:", 0), 0u);

    // The second call finds the file from the first; an equal fingerprint shows the key was read
    // back and not replaced.
    key_holder again {load_or_make_host_key(path)};
    ASSERT_NE(again.result.key, nullptr) << again.result.error;
    EXPECT_FALSE(again.result.made);
    EXPECT_EQ(again.result.fingerprint, made.result.fingerprint);
}

TEST(ssh_host_key, an_existing_key_of_another_type_is_used) {
    ASSERT_NE(find_program("ssh-keygen"), "") << "ssh-keygen (openssh-client) is needed";
    temp_directory directory("host-key");
    const std::string path = directory.file("ecdsa_key");
    child_setup setup;
    setup.argv = {find_program("ssh-keygen"), "-q", "-t", "ecdsa", "-N", "", "-f", path};
    const child_result made = run_to_end(setup, std::chrono::seconds(30));
    ASSERT_TRUE(made.exited && made.status == 0);
    key_holder loaded {load_or_make_host_key(path)};
    ASSERT_NE(loaded.result.key, nullptr) << loaded.result.error;
    EXPECT_FALSE(loaded.result.made);
    EXPECT_EQ(loaded.result.fingerprint, keygen_fingerprint(directory, path));
}

TEST(ssh_host_key, keys_that_cannot_serve_are_refused_with_the_reason) {
    temp_directory directory("host-key");
    // A real key, so that the cases reusing its text can be refused only for their mode, not for
    // their content.
    key_holder good {load_or_make_host_key(directory.file("good"))};
    ASSERT_NE(good.result.key, nullptr) << good.result.error;
    const std::string key_text = read_file(directory.file("good"));
    mkdir(directory.file("a_directory").c_str(), 0700);

    struct refusal {
        const char* name;
        std::string content;  // written to the file unless empty
        mode_t mode;
        const char* reason;
    };
    const refusal cases[] = {
        {"readable_by_all", key_text, 0644, "is open to others (mode 0644); it must be private to its owner: chmod 600"},
        {"readable_by_group", key_text, 0640, "is open to others (mode 0640)"},
        {"writable_by_others", key_text, 0602, "is open to others (mode 0602)"},
        {"not_a_key", "hello\n", 0600, "is not a private key without a passphrase"},
        {"a_directory", "", 0700, "is not a regular file"},
        {"missing_folder/key", "", 0600, "No such file or directory"},
    };
    for (const refusal& c : cases) {
        const std::string path = directory.file(c.name);
        if (!c.content.empty()) {
            ASSERT_TRUE(write_file(path, c.content));
            // Sets the exact mode after writing, whatever mode the file was created with and
            // whatever the umask is.
            chmod(path.c_str(), c.mode);
        }
        key_holder loaded {load_or_make_host_key(path)};
        EXPECT_EQ(loaded.result.key, nullptr) << c.name;
        // Looks for the reason as a part of the message, so the cases need not spell out the whole
        // text; the path must appear in it as well.
        EXPECT_NE(loaded.result.error.find(c.reason), std::string::npos) << c.name << ": " << loaded.result.error;
        EXPECT_NE(loaded.result.error.find(path), std::string::npos) << c.name << ": " << loaded.result.error;
        if (!c.content.empty()) {
            // A refusal must not repair or replace the file, which may be a key its owner still
            // needs.
            EXPECT_EQ(read_file(path), c.content) << c.name << ": left as it was";
        }
    }
}

}  // namespace
