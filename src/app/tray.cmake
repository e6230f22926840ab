# Linux installation: the program, its menu entry and its icons in the hicolor theme, from the
# committed rasters in icons/.
include(GNUInstallDirs)
install(TARGETS parvela RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.brissom.parvela.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(pair "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256" "icon.png:512x512")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME com.brissom.parvela.png)
endforeach()
