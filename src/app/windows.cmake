# The Windows program: parvela.exe (a GUI program: no console), its resources, and the folder a
# Windows user unpacks: Parvela/ with parvela.exe, WebView2Loader.dll and the notices of the loader
# and of the Brotli decoder built into parvela.exe,
# staged in package/ and zipped as Parvela-<version>-windows-x64.zip; `cmake --install` gives the
# same folder.
file(GLOB parvela_app_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(REMOVE_ITEM parvela_app_sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
list(FILTER parvela_app_sources EXCLUDE REGEX "/gtk_[^/]*$")
add_library(parvela_app STATIC ${parvela_app_sources})
target_link_libraries(parvela_app PUBLIC parvela_shell_webview2 parvela_commands)

add_executable(parvela WIN32 main.cpp ${PARVELA_ASSETS_SOURCE})
target_link_libraries(parvela PRIVATE parvela_app)
include(${PROJECT_SOURCE_DIR}/resources/windows/resources.cmake)
parvela_add_windows_resources(parvela)
set_target_properties(parvela PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

set(parvela_loader ${PARVELA_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
# The package's licence asks that binary copies carry its notice.
set(parvela_loader_licence ${PARVELA_WEBVIEW2_DIR}/../../LICENSE.txt)
# Brotli's licence likewise, for the decoder compiled into the program.
set(parvela_brotli_licence ${PARVELA_BROTLI_SOURCE_DIR}/../LICENSE)

set(parvela_package_dir ${CMAKE_BINARY_DIR}/package/Parvela)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(parvela_zip ${CMAKE_BINARY_DIR}/Parvela-${PROJECT_VERSION}-windows-x64.zip)
add_custom_command(
  OUTPUT ${parvela_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${parvela_package_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${parvela_package_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:parvela> ${parvela_loader} ${parvela_package_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${parvela_loader_licence} ${parvela_package_dir}/WebView2Loader-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${parvela_brotli_licence} ${parvela_package_dir}/Brotli-LICENSE.txt
  # The user's copy carries no debug information; the build folder's keeps it.
  COMMAND ${CMAKE_STRIP} --strip-debug ${parvela_package_dir}/parvela.exe
  COMMAND ${CMAKE_COMMAND} -E tar cf ${parvela_zip} --format=zip Parvela
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/package
  DEPENDS parvela ${parvela_loader} ${parvela_loader_licence} ${parvela_brotli_licence}
  COMMENT "Packing the folder a Windows user unpacks"
  VERBATIM)
add_custom_target(parvela_package ALL DEPENDS ${parvela_zip})

install(TARGETS parvela RUNTIME DESTINATION .)
install(FILES ${parvela_loader} DESTINATION .)
install(FILES ${parvela_loader_licence} DESTINATION . RENAME WebView2Loader-LICENSE.txt)
install(FILES ${parvela_brotli_licence} DESTINATION . RENAME Brotli-LICENSE.txt)
