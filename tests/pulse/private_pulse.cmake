# The private PulseAudio of the audio tests, as a CTest fixture: started once before
# the first test that requires `private_pulse`, stopped after the last. Its default
# sink is a null sink, so clients need only find the server.
#
# add_private_pulse_tests(TARGET [TIMEOUT s]) discovers TARGET's tests as users of
# the fixture: they require it, take its resource lock (they record its one sink),
# find the server through PULSE_SERVER, and may restart it with the scripts in
# PRIVATE_PULSE_SCRIPTS (a compile definition).
set(PRIVATE_PULSE_DIR ${CMAKE_BINARY_DIR}/private-pulse)
set(PRIVATE_PULSE_ENV PULSE_SERVER=unix:${PRIVATE_PULSE_DIR}/runtime/native)
set(PRIVATE_PULSE_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME private_pulse_start COMMAND ${PRIVATE_PULSE_SCRIPTS}/private-pulse ${PRIVATE_PULSE_DIR})
add_test(NAME private_pulse_stop
         COMMAND ${PRIVATE_PULSE_SCRIPTS}/private-pulse-stop ${PRIVATE_PULSE_DIR})
set_tests_properties(private_pulse_start PROPERTIES FIXTURES_SETUP private_pulse
                                                    RESOURCE_LOCK private_pulse)
set_tests_properties(private_pulse_stop PROPERTIES FIXTURES_CLEANUP private_pulse
                                                   RESOURCE_LOCK private_pulse)

function(add_private_pulse_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  target_compile_definitions(${target} PRIVATE PRIVATE_PULSE_SCRIPTS="${PRIVATE_PULSE_SCRIPTS}")
  gtest_discover_tests(${target} NO_PRETTY_VALUES PROPERTIES FIXTURES_REQUIRED private_pulse
                       RESOURCE_LOCK private_pulse ENVIRONMENT "${PRIVATE_PULSE_ENV}"
                       TIMEOUT ${arg_TIMEOUT})
endfunction()
