# The channel's ssh side: libssh's server API, the host key, the sessions.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
add_library(beertv_channel_ssh STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ssh_host_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_server.cpp)
target_include_directories(beertv_channel_ssh PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(beertv_channel_ssh PUBLIC PkgConfig::LIBSSH)
