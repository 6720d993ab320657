# Fuzz targets beside the code they fuzz: talkron_add_fuzzer(NAME SOURCE LIBS...)
# builds NAME from SOURCE, whose LLVMFuzzerTestOneInput takes one input, and whose
# seed corpus is the folder fuzz/NAME beside SOURCE. In a fuzzing build
# (TALKRON_FUZZ, clang) it links libFuzzer and scripts/fuzz runs it; otherwise it
# links a main that replays the corpus, and the suite runs that as a test.
option(TALKRON_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)
if(TALKRON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TALKRON_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
set_property(GLOBAL PROPERTY TALKRON_FUZZERS "")

function(talkron_add_fuzzer name source)
  if(NOT BUILD_TESTING AND NOT TALKRON_FUZZ)
    return()  # a build of the programs alone
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name})
  if(TALKRON_FUZZ)
    add_executable(${name} ${source})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME ${name}_corpus COMMAND ${name} ${corpus})
    talkron_private_runtime(${name}_corpus)
  endif()
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TALKRON_FUZZERS "${name}=$<TARGET_FILE:${name}>=${corpus}")
endfunction()

# The list that scripts/fuzz reads: name, program and corpus of each target.
function(talkron_write_fuzzer_list)
  get_property(fuzzers GLOBAL PROPERTY TALKRON_FUZZERS)
  list(JOIN fuzzers "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${text}\n")
endfunction()
