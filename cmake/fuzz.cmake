# The dispatcher fuzzer: its own clang build, run for a bounded number of inputs as one test.
find_program(PARVELA_CLANGXX NAMES clang++-14 clang++)
if(NOT PARVELA_CLANGXX)
  message(WARNING "clang++ not found: the dispatcher fuzzer is not built")
  return()
endif()
include(ExternalProject)
set(parvela_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(parvela_fuzz
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/fuzz/clang
  BINARY_DIR ${parvela_fuzz_dir}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${PARVELA_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)
# Starts from the seed corpus (one or more valid calls per command), so the file commands' bodies
# are fuzzed at every run; what the run finds goes to a corpus folder in the build, emptied first
# so every run starts from the seeds alone. Crash inputs land in the build's fuzz folder. The time
# cap only matters on a loaded machine, where 60,000 calls could outlast CTest's limit.
set(parvela_fuzz_found ${parvela_fuzz_dir}/found)
add_test(NAME fuzz.dispatcher
  COMMAND sh -c "rm -rf \"$1\" && mkdir \"$1\" && shift && exec \"$@\"" fuzz
    ${parvela_fuzz_found} ${parvela_fuzz_dir}/dispatcher_fuzz -runs=60000 -max_total_time=300 -max_len=512 -seed=1
    -dict=${PROJECT_SOURCE_DIR}/tests/fuzz/dispatcher.dict -artifact_prefix=${parvela_fuzz_dir}/
    ${parvela_fuzz_found} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus)
set_tests_properties(fuzz.dispatcher PROPERTIES LABELS fuzz TIMEOUT 600
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
