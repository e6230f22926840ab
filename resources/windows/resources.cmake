# The executable resources (version block, icon group, manifest) for a Windows target:
#   include(${PROJECT_SOURCE_DIR}/resources/windows/resources.cmake)
#   parvela_add_windows_resources(parvela-ipc)
enable_language(RC)

function(parvela_add_windows_resources target)
  set(dir ${PROJECT_SOURCE_DIR}/resources/windows)
  set(rc ${dir}/parvela.rc)
  target_sources(${target} PRIVATE ${rc})
  # windres finds the icon and the manifest through the include path and tracks neither.
  set_source_files_properties(${rc} PROPERTIES
    INCLUDE_DIRECTORIES ${dir}
    OBJECT_DEPENDS "${dir}/parvela.manifest;${PROJECT_SOURCE_DIR}/icons/icon.ico")
endfunction()
