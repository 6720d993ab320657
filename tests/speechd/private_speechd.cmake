# The private speech-dispatcher of the speechd engine's tests, as a CTest fixture
# on top of the private PulseAudio (its audio plays there). Started once before the
# first test that requires `private_speechd`, stopped after the last.
#
# add_private_speechd_tests(TARGET) discovers TARGET's tests as users of it: they
# find PulseAudio through PULSE_SERVER and speech-dispatcher through the compile
# definition PRIVATE_SPEECHD_ADDRESS (a test sets SPEECHD_ADDRESS from it: the test
# discovery cannot carry a second variable), and take the private PulseAudio's
# lock. PRIVATE_SPEECHD_SCRIPTS names this directory, for a test that starts a
# speech-dispatcher of its own. The fixture's start requires the private PulseAudio, whose stop waits for
# this fixture's.
set(PRIVATE_SPEECHD_DIR ${CMAKE_BINARY_DIR}/private-speechd)
set(PRIVATE_SPEECHD_ADDRESS unix_socket:${PRIVATE_SPEECHD_DIR}/speechd.sock)

add_test(NAME private_speechd_start
         COMMAND env ${PRIVATE_PULSE_ENV} ${CMAKE_CURRENT_LIST_DIR}/private-speechd
                 ${PRIVATE_SPEECHD_DIR})
add_test(NAME private_speechd_stop
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/private-speechd-stop ${PRIVATE_SPEECHD_DIR})
set_tests_properties(private_speechd_start PROPERTIES FIXTURES_SETUP private_speechd
                     FIXTURES_REQUIRED private_pulse RESOURCE_LOCK private_pulse)
set_tests_properties(private_speechd_stop PROPERTIES FIXTURES_CLEANUP private_speechd
                     RESOURCE_LOCK private_pulse)
set_tests_properties(private_pulse_stop PROPERTIES DEPENDS private_speechd_stop)

function(add_private_speechd_tests target)
  target_compile_definitions(${target} PRIVATE PRIVATE_PULSE_SCRIPTS="${PRIVATE_PULSE_SCRIPTS}"
                             PRIVATE_SPEECHD_ADDRESS="${PRIVATE_SPEECHD_ADDRESS}"
                             PRIVATE_SPEECHD_SCRIPTS="${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  gtest_discover_tests(${target} NO_PRETTY_VALUES PROPERTIES FIXTURES_REQUIRED private_speechd
                       RESOURCE_LOCK private_pulse ENVIRONMENT "${PRIVATE_PULSE_ENV}" TIMEOUT 120)
endfunction()
