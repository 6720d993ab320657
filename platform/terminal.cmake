# The terminal host: the key decoder, the renderer and the host that moves bytes
# between them and the terminal. The code page 437 table is part of the core.
add_library(platform_terminal STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_keys.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_render.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_host.cpp)
target_link_libraries(platform_terminal PUBLIC platform_core)

# A libvterm screen behind a fake host: what a terminal would show, for tests.
add_library(platform_vterm_testing STATIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/vterm_oracle.cpp)
target_link_libraries(platform_vterm_testing PUBLIC platform_terminal platform_testing
                      PkgConfig::VTERM GTest::gtest)

file(GLOB terminal_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/terminal_*_test.cpp)
add_executable(platform_terminal_tests ${terminal_tests})
target_link_libraries(platform_terminal_tests PRIVATE platform_vterm_testing GTest::gtest_main
                      util)
gtest_discover_tests(platform_terminal_tests)
