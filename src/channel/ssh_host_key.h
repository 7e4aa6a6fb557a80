// The channel's ssh host key: the file named by --host-key is used when it
// exists and is private to its owner, and made (ed25519, mode 0600) when it
// does not, so a fresh installation needs no key ceremony. The fingerprint
// of a key just made is reported so operators can publish it.
#pragma once
#include <libssh/libssh.h>

#include <string>

struct host_key_result {
    ssh_key key = nullptr;    // owned by the caller (ssh_key_free); null on failure
    bool made = false;        // the file did not exist and was written now
    std::string fingerprint;  // "SHA256:..." of the public key
    std::string error;        // one line saying why there is no key
};

host_key_result load_or_make_host_key(const std::string& path);
