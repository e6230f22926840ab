# The Windows side: this same source tree cross-built with mingw-w64 (command set, platform layer,
# native tests, parvela-ipc.exe with its resources), and CTest tests here that run each Windows
# test executable under wine64. A machine where wine cannot run fails these tests loudly.
include(ExternalProject)

set(parvela_windows_dir ${CMAKE_BINARY_DIR}/windows)
set(parvela_windows_deps ${CMAKE_BINARY_DIR}/windows-deps)
set(parvela_windows_toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.toolchain.cmake)
set(parvela_wine_run ${PROJECT_SOURCE_DIR}/tests/windows/wine-run.sh)
set(parvela_wine_prefix ${parvela_windows_dir}/wineprefix)
if(CMAKE_BUILD_TYPE)
  set(parvela_windows_build_type ${CMAKE_BUILD_TYPE})
else()
  set(parvela_windows_build_type RelWithDebInfo)
endif()

# The json library is headers only: the cross build takes the machine's copy, staged in a prefix
# of its own so that no Linux system header folder reaches the cross compiler.
get_target_property(parvela_json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
list(GET parvela_json_includes 0 parvela_json_include)
file(COPY ${parvela_json_include}/nlohmann DESTINATION ${parvela_windows_deps}/include)
file(COPY ${nlohmann_json_DIR}/ DESTINATION ${parvela_windows_deps}/share/cmake/nlohmann_json)

# GoogleTest from the machine's sources, built for Windows into the same prefix.
ExternalProject_Add(parvela_windows_gtest
  SOURCE_DIR /usr/src/googletest
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows-gtest
  INSTALL_DIR ${parvela_windows_deps}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${parvela_windows_toolchain}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  USES_TERMINAL_BUILD ON)

# The Windows program (parvela.exe) needs the WebView2 SDK and the Brotli decoder's sources
# (cmake/webview2.cmake), and takes the page's asset table and the icon data that this build
# generates: those generators run here, on the build machine.
include(${PROJECT_SOURCE_DIR}/cmake/webview2.cmake)
set(parvela_windows_program_args "")
set(parvela_windows_program_deps "")
if(PARVELA_WEBVIEW2_DIR)
  if(TARGET parvela_frontend_assets AND TARGET parvela_icon_data)
    set(parvela_windows_program_args
      -DPARVELA_WEBVIEW2_DIR=${PARVELA_WEBVIEW2_DIR}
      -DPARVELA_BROTLI_SOURCE_DIR=${PARVELA_BROTLI_SOURCE_DIR}
      -DPARVELA_ASSETS_SOURCE=${CMAKE_BINARY_DIR}/src/app/frontend_assets.cpp
      -DPARVELA_ICON_SOURCE=${CMAKE_BINARY_DIR}/src/shell/icon_data.cpp)
    set(parvela_windows_program_deps parvela_frontend_assets parvela_icon_data)
  else()
    message(WARNING "parvela: the Windows program needs the page's asset table and the icon data "
                    "of the Linux build (PARVELA_WITH_HOST): parvela.exe is not built")
    if(DEFINED ENV{CI})
      message(FATAL_ERROR "parvela: CI must build parvela.exe")
    endif()
  endif()
endif()

ExternalProject_Add(parvela_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${parvela_windows_dir}
  DEPENDS parvela_windows_gtest ${parvela_windows_program_deps}
  CMAKE_ARGS
    ${parvela_windows_program_args}
    -DCMAKE_TOOLCHAIN_FILE=${parvela_windows_toolchain}
    -DCMAKE_BUILD_TYPE=${parvela_windows_build_type}
    -DPARVELA_WITH_HOST=OFF -DPARVELA_WITH_FRONTEND=OFF -DPARVELA_WITH_SANITIZED_TESTS=OFF
    -DPARVELA_WITH_WINDOWS=OFF -DPARVELA_WITH_FUZZ=OFF -DPARVELA_WITH_BENCH=OFF
    -DGTest_DIR=${parvela_windows_deps}/lib/cmake/GTest
    -Dnlohmann_json_DIR=${parvela_windows_deps}/share/cmake/nlohmann_json
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

# Wine first: makes the prefix once and proves that a Windows program runs at all.
add_test(NAME windows.wine COMMAND ${parvela_wine_run} --prefix ${parvela_wine_prefix} --check)
set_tests_properties(windows.wine PROPERTIES
  LABELS windows FIXTURES_SETUP parvela_wine RESOURCE_LOCK parvela_wine_prefix TIMEOUT 600)

# Each test executable of the cross build runs whole, on an X display of its own (dialogs make
# windows). They share one prefix, whose desktop process holds on to the display it started on,
# so they take turns; each points the user folders at its own through variables (wine-run.sh).
function(parvela_windows_test name exe)
  add_test(NAME windows.${name}
    COMMAND ${parvela_wine_run} --prefix ${parvela_wine_prefix} --display ${exe} ${ARGN})
  set_tests_properties(windows.${name} PROPERTIES
    LABELS windows FIXTURES_REQUIRED parvela_wine RESOURCE_LOCK parvela_wine_prefix TIMEOUT 600)
endfunction()

file(GLOB parvela_windows_native_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/native/*_test.cpp)
list(FILTER parvela_windows_native_tests EXCLUDE REGEX "_posix_test\\.cpp$")
foreach(src ${parvela_windows_native_tests})
  get_filename_component(name ${src} NAME_WE)
  parvela_windows_test(${name} ${parvela_windows_dir}/tests/${name}.exe)
endforeach()

# The resources of parvela-ipc.exe, read back through the Win32 API.
parvela_windows_test(resources ${parvela_windows_dir}/tests/windows/parvela_resources_test.exe
  ${parvela_windows_dir}/tools/ipc/parvela-ipc.exe ${PROJECT_SOURCE_DIR}/icons/icon.ico)

# parvela-ipc.exe end to end: JSON lines in and out, real files.
find_program(parvela_node node REQUIRED)
add_test(NAME windows.ipc
  COMMAND ${parvela_node} ${PROJECT_SOURCE_DIR}/tests/windows/ipc_session_test.mjs
    ${parvela_wine_run} ${parvela_wine_prefix} ${parvela_windows_dir}/tools/ipc/parvela-ipc.exe)
set_tests_properties(windows.ipc PROPERTIES
  LABELS windows FIXTURES_REQUIRED parvela_wine RESOURCE_LOCK parvela_wine_prefix TIMEOUT 600)

# The Windows program: parvela.exe from the unpacked zip, its page decoded by the Windows build,
# and its window and tray without a web view.
if(parvela_windows_program_args)
  add_test(NAME windows.runtime_missing
    COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/unpacked-run.sh ${parvela_wine_run} ${parvela_wine_prefix}
      ${parvela_windows_dir}/Parvela-${PROJECT_VERSION}-windows-x64.zip
      ${parvela_windows_dir}/tests/windows/parvela_runtime_missing_test.exe)
  set_tests_properties(windows.runtime_missing PROPERTIES
    LABELS windows FIXTURES_REQUIRED parvela_wine RESOURCE_LOCK parvela_wine_prefix TIMEOUT 600)
  if(TARGET frontend_dist)
    parvela_windows_test(embedded_page ${parvela_windows_dir}/tests/windows/parvela_embedded_page_test.exe
      ${PARVELA_FRONTEND_DIST_DIR})
  endif()
  # parvela.exe past its runtime check, with the tests' stand-in of the loader in the unpacked
  # folder; once more in a fresh prefix whose display is scaled to 150 %.
  set(parvela_loader_double ${parvela_windows_dir}/tests/windows/loader-double/WebView2Loader.dll)
  add_test(NAME windows.webview2_host
    COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/unpacked-run.sh --loader ${parvela_loader_double}
      ${parvela_wine_run} ${parvela_wine_prefix}
      ${parvela_windows_dir}/Parvela-${PROJECT_VERSION}-windows-x64.zip
      ${parvela_windows_dir}/tests/windows/parvela_webview2_host_test.exe ${PARVELA_FRONTEND_DIST_DIR})
  set_tests_properties(windows.webview2_host PROPERTIES
    LABELS windows FIXTURES_REQUIRED parvela_wine RESOURCE_LOCK parvela_wine_prefix TIMEOUT 600)
  set(parvela_scaled_prefix ${parvela_windows_dir}/wineprefix-150)
  add_test(NAME windows.wine_scaled
    COMMAND ${parvela_wine_run} --prefix ${parvela_scaled_prefix} --dpi 144 --check)
  set_tests_properties(windows.wine_scaled PROPERTIES
    LABELS windows FIXTURES_SETUP parvela_wine_scaled RESOURCE_LOCK parvela_wine_scaled_prefix TIMEOUT 600)
  add_test(NAME windows.webview2_host_scaled
    COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/unpacked-run.sh --loader ${parvela_loader_double} --dpi 144
      ${parvela_wine_run} ${parvela_scaled_prefix}
      ${parvela_windows_dir}/Parvela-${PROJECT_VERSION}-windows-x64.zip
      ${parvela_windows_dir}/tests/windows/parvela_webview2_host_test.exe ${PARVELA_FRONTEND_DIST_DIR}
      --dpi=144)
  set_tests_properties(windows.webview2_host_scaled PROPERTIES
    LABELS windows FIXTURES_REQUIRED parvela_wine_scaled RESOURCE_LOCK parvela_wine_scaled_prefix TIMEOUT 600)
  parvela_windows_test(win32_host ${parvela_windows_dir}/tests/windows/parvela_win32_host_test.exe)
  # File drops on the scaled display: positions in physical pixels.
  add_test(NAME windows.win32_drops_scaled
    COMMAND ${parvela_wine_run} --prefix ${parvela_scaled_prefix} --dpi 144 --display
      ${parvela_windows_dir}/tests/windows/parvela_win32_host_test.exe --gtest_filter=Win32FileDrops.*)
  set_tests_properties(windows.win32_drops_scaled PROPERTIES
    LABELS windows FIXTURES_REQUIRED parvela_wine_scaled RESOURCE_LOCK parvela_wine_scaled_prefix TIMEOUT 600)
  set_property(TEST windows.win32_host PROPERTY ENVIRONMENT
    PARVELA_TEST_BROWSER=${PROJECT_SOURCE_DIR}/tests/windows/record-url.sh
    PARVELA_TEST_BROWSER_LOG=${parvela_windows_dir}/win32_host_browser.log)
endif()
