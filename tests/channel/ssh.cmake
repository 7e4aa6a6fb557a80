# The channel's ssh side.
beertv_add_test(channel_ssh_unit_tests PREFIX channel. ${CMAKE_CURRENT_LIST_DIR}/ssh_host_key_test.cpp)
target_link_libraries(channel_ssh_unit_tests PRIVATE beertv_channel)

# A crowd of ssh viewers for the tests and the benchmark.
add_executable(ssh_crowd ${CMAKE_CURRENT_LIST_DIR}/ssh_crowd.cpp)
target_link_libraries(ssh_crowd PRIVATE PkgConfig::LIBSSH)
add_executable(ssh_requests ${CMAKE_CURRENT_LIST_DIR}/ssh_requests.cpp)
target_link_libraries(ssh_requests PRIVATE PkgConfig::LIBSSH)

# The channel over ssh, end to end: OpenSSH's client in tmux, the programs above.
beertv_add_test(channel_ssh_tests PREFIX channel. ${CMAKE_CURRENT_LIST_DIR}/ssh_channel_test.cpp)
target_link_libraries(channel_ssh_tests PRIVATE beertv_channel e2e_terminal)
add_dependencies(channel_ssh_tests beertv-channel ssh_crowd ssh_requests)
