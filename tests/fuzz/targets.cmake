# The fuzz targets, built for libFuzzer (KELVO_FUZZ) and as replays of their
# seeds and regressions in every test build.
set(FUZZ_TARGETS decode command_line board_file trace)

function(add_fuzz_target name target)
  set(dir ${PROJECT_SOURCE_DIR}/tests/fuzz)
  if(target STREQUAL "trace")
    add_executable(${name} ${dir}/fuzz_trace.cpp ${PROJECT_SOURCE_DIR}/tools/trace_replay.cpp)
    target_link_libraries(${name} PRIVATE lumarca_trace)
  elseif(target STREQUAL "board_file")
    add_executable(${name} ${dir}/fuzz_board_file.cpp ${PROJECT_SOURCE_DIR}/tools/snapshot.cpp)
    target_link_libraries(${name} PRIVATE lumarca_sim lumarca_sim_ports PNG::PNG)
  else()
    add_executable(${name} ${dir}/fuzz_${target}.cpp ${dir}/harness.cpp)
    target_link_libraries(${name} PRIVATE kelvo_core lumarca_sim_ports)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
