# Rules of the code map that the build itself checks: the sources of every target
# (written to sources.txt for the check-sources test), and sbtalker's link closure,
# which must not hold the emulated PC. Included at the end of the top level.

# Every target of a directory and of the directories below it.
function(talkron_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    talkron_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The project's libraries that target links, directly or through others.
function(talkron_link_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    if(links)
      list(APPEND todo ${links})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

talkron_collect_targets(${CMAKE_SOURCE_DIR} all_targets)
set(built_sources "")
foreach(target ${all_targets})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    continue()
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
    list(APPEND built_sources ${source})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES built_sources)
list(SORT built_sources)
list(JOIN built_sources "\n" built_text)
file(WRITE ${CMAKE_BINARY_DIR}/sources.txt "${built_text}\n")

foreach(program sbtalker sbtalker-driver)
  talkron_link_closure(${program} program_links)
  foreach(pc platform host screen speech app)
    if(pc IN_LIST program_links)
      message(FATAL_ERROR "${program} links ${pc}: the driver must not link the emulated PC")
    endif()
  endforeach()
endforeach()

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  add_test(NAME layout_includes COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-includes ${CMAKE_SOURCE_DIR})
  add_test(NAME layout_includes_planted
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-includes-planted ${CMAKE_SOURCE_DIR})
  # Every folder of the build: the benchmarks only when they are built.
  set(built_folders protocol platform host screen speech app driver tests)
  if(TALKRON_BENCH)
    list(APPEND built_folders bench)
  endif()
  add_test(NAME layout_sources COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-sources ${CMAKE_SOURCE_DIR}
                                       ${CMAKE_BINARY_DIR}/sources.txt ${built_folders})
endif()
if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  add_test(NAME layout_protocol_numbers
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-protocol-numbers ${CMAKE_SOURCE_DIR})
  add_test(NAME layout_driver_runs
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-driver-runs ${CMAKE_SOURCE_DIR})
  add_test(NAME layout_test_programs
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-test-programs ${CMAKE_SOURCE_DIR})
  add_test(NAME layout_test_programs_planted
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-test-programs-planted ${CMAKE_SOURCE_DIR})
  set_tests_properties(layout_test_programs layout_test_programs_planted
                       PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME layout_result_lines
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-result-lines ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
endif()
