# The channel's ssh side: libssh's server API, the host key, the sessions.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET GLOBAL libssh)
target_sources(beertv_channel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ssh_host_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_transport.cpp)
target_link_libraries(beertv_channel PUBLIC PkgConfig::LIBSSH)
