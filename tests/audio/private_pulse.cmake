# The private PulseAudio of the audio tests, as a CTest fixture: started once before
# the first test that requires `private_pulse`, stopped after the last. Tests that
# use it also take the `private_pulse` resource lock, since they record its one sink.
# The server's default sink is the null sink, so clients need only find the server.
set(PRIVATE_PULSE_DIR ${CMAKE_BINARY_DIR}/private-pulse)
set(PRIVATE_PULSE_ENV PULSE_SERVER=unix:${PRIVATE_PULSE_DIR}/runtime/native)
include_guard(GLOBAL)  # the variables above in every including directory, the tests once
add_test(NAME private_pulse_start
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/private-pulse ${PRIVATE_PULSE_DIR})
add_test(NAME private_pulse_stop
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/private-pulse-stop ${PRIVATE_PULSE_DIR})
set_tests_properties(private_pulse_start PROPERTIES FIXTURES_SETUP private_pulse
                                                    RESOURCE_LOCK private_pulse)
set_tests_properties(private_pulse_stop PROPERTIES FIXTURES_CLEANUP private_pulse
                                                   RESOURCE_LOCK private_pulse)
