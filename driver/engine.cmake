# The speech engine and its audio sinks: espeak-ng in synchronous mode on the engine
# thread, feeding one of the sinks (pulse, alsa, wav:PATH, null, null-realtime).
# Every driver/engine_*.cpp and sink_*.cpp that is not a test belongs to driver_engine;
# their *_test.cpp files make up driver_engine_tests.
file(GLOB engine_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/engine_*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/sink_*.cpp)
list(FILTER engine_sources EXCLUDE REGEX "_test\\.cpp$")
add_library(driver_engine STATIC ${engine_sources})
target_link_libraries(driver_engine PUBLIC PkgConfig::ESPEAK PkgConfig::PULSE PkgConfig::SNDFILE
                                           PkgConfig::ALSA Threads::Threads platform_core)

file(GLOB engine_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/engine_*_test.cpp
     ${CMAKE_CURRENT_LIST_DIR}/sink_*_test.cpp)
# The pulse tests play into the private PulseAudio's null sink and record its monitor.
include(${CMAKE_CURRENT_LIST_DIR}/../tests/audio/private_pulse.cmake)
add_executable(driver_engine_tests ${engine_tests})
target_link_libraries(driver_engine_tests PRIVATE driver_engine GTest::gtest_main)
target_compile_definitions(driver_engine_tests
                           PRIVATE AUDIO_SCRIPTS_DIR="${CMAKE_CURRENT_LIST_DIR}/../tests/audio")
gtest_discover_tests(driver_engine_tests PROPERTIES FIXTURES_REQUIRED private_pulse
                     RESOURCE_LOCK private_pulse ENVIRONMENT "${PRIVATE_PULSE_ENV}")
