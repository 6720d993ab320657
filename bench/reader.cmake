# The reader's benchmarks: in-process costs of the reading loop and of the title's
# frames, and whole-process runs of talkron once the programs are built. The shell
# benchmarks reader_vs_espeak.sh and reader_scaling.sh take the build directory.
add_executable(reader_bench reader_lines.cpp)
target_link_libraries(reader_bench PRIVATE app speech_testing platform_testing
                      benchmark::benchmark_main)

if(TARGET platform_terminal)
  add_executable(reader_title_render_bench reader_title_render.cpp)
  target_link_libraries(reader_title_render_bench PRIVATE app platform_terminal platform_testing
                        benchmark::benchmark_main)
endif()

if(TARGET talkron)
  add_executable(reader_title_pty_bench reader_title_pty.cpp)
  target_compile_definitions(reader_title_pty_bench PRIVATE TALKRON_PATH="$<TARGET_FILE:talkron>")
  target_link_libraries(reader_title_pty_bench PRIVATE benchmark::benchmark_main util)
  add_dependencies(reader_title_pty_bench talkron)
endif()
