# The machine: address space, vectors and far calls, keyboard ring, video memory,
# DOS file services, the host seam and the end of a run. Every platform/*.cpp that
# is neither a test nor part of the terminal host or the rendezvous belongs here.
file(GLOB core_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(FILTER core_sources EXCLUDE REGEX "/(terminal_|rendezvous_)[^/]*$|_test\\.cpp$")
add_library(platform_core STATIC ${core_sources})
target_link_libraries(platform_core PUBLIC Threads::Threads)

add_library(platform_testing STATIC testing/fake_host.cpp)
target_link_libraries(platform_testing PUBLIC platform_core GTest::gtest)

file(GLOB core_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
list(FILTER core_tests EXCLUDE REGEX "/(terminal_|rendezvous_)[^/]*$")
add_executable(platform_core_tests ${core_tests})
target_link_libraries(platform_core_tests PRIVATE platform_core platform_testing GTest::gtest_main)
gtest_discover_tests(platform_core_tests)
