# The rendezvous with the resident driver: the protocol both sides share and the
# reader's multiplex routine (platform_rendezvous), and its tests.
file(GLOB rendezvous_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/rendezvous_*.cpp)
list(FILTER rendezvous_sources EXCLUDE REGEX "_test\\.cpp$")
add_library(platform_rendezvous STATIC ${rendezvous_sources})
target_link_libraries(platform_rendezvous PUBLIC platform_core)

file(GLOB rendezvous_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/rendezvous_*_test.cpp)
if(rendezvous_tests)
  add_executable(platform_rendezvous_tests ${rendezvous_tests})
  target_link_libraries(platform_rendezvous_tests PRIVATE platform_rendezvous platform_testing
                        speech GTest::gtest_main)
  gtest_discover_tests(platform_rendezvous_tests PROPERTIES TIMEOUT 60)
endif()
