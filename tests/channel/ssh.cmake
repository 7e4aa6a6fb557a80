# The channel's ssh side.
beertv_add_test(channel_ssh_unit_tests PREFIX channel. ${CMAKE_CURRENT_LIST_DIR}/ssh_host_key_test.cpp)
target_link_libraries(channel_ssh_unit_tests PRIVATE beertv_channel)

# A crowd of ssh viewers for the tests and the benchmark.
add_executable(ssh_crowd ${CMAKE_CURRENT_LIST_DIR}/ssh_crowd.cpp)
target_link_libraries(ssh_crowd PRIVATE PkgConfig::LIBSSH)
