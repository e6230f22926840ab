# The native tests once more, in a build of their own with ASan and UBSan, run as one CTest test.
include(ExternalProject)
set(parvela_sanitized_dir ${CMAKE_BINARY_DIR}/sanitized)
ExternalProject_Add(parvela_sanitized
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${parvela_sanitized_dir}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Debug
    -DPARVELA_SANITIZE=ON
    -DPARVELA_WITH_HOST=OFF -DPARVELA_WITH_FRONTEND=OFF -DPARVELA_WITH_SANITIZED_TESTS=OFF
    -DPARVELA_WITH_WINDOWS=OFF -DPARVELA_WITH_FUZZ=OFF -DPARVELA_WITH_BENCH=OFF
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)
add_test(NAME sanitized.native
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${parvela_sanitized_dir} -L native --output-on-failure)
set_tests_properties(sanitized.native PROPERTIES LABELS sanitized
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
