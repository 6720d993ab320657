# The tests that are not test programs (scripts, corpus replays, fixtures) run with
# XDG_RUNTIME_DIR naming a directory of the build's, never the user's own, so that
# none of them meets the user's driver; the test programs make one of their own
# (tests/support/private_runtime.h).
#
# talkron_private_runtime(TEST...) gives these tests of the current directory the
# build's runtime directory; with no TEST, every test the directory has added so far.
set(TALKRON_TEST_RUNTIME ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${TALKRON_TEST_RUNTIME})
file(CHMOD ${TALKRON_TEST_RUNTIME} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(talkron_private_runtime)
  set(tests ${ARGN})
  if(NOT tests)
    get_property(tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY TESTS)
  endif()
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "XDG_RUNTIME_DIR=set:${TALKRON_TEST_RUNTIME}")
  endif()
endfunction()
