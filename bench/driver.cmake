# The driver's benchmarks: sbtalker against espeak-ng on the private PulseAudio
# (overhead per text, time to the first sample, peak resident set) and a client for
# the whole-process WAV comparison. bench/driver_bench.sh runs them all.
if(TARGET sbtalker)
  add_executable(driver_latency_bench driver_latency.cpp)
  target_link_libraries(driver_latency_bench PRIVATE speech platform_rendezvous platform_testing
                        PkgConfig::PULSE PkgConfig::SNDFILE benchmark::benchmark)
  target_compile_definitions(driver_latency_bench PRIVATE SBTALKER_PATH="$<TARGET_FILE:sbtalker>")
  add_dependencies(driver_latency_bench sbtalker)

  add_executable(driver_client driver_client.cpp)
  target_link_libraries(driver_client PRIVATE speech platform_rendezvous platform_testing)
endif()
