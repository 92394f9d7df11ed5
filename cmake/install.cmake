# Installing on a Linux desktop: the program, its desktop entry, its icons in the hicolor
# theme and its AppStream metainfo, all named by the application identifier so a desktop
# pairs the running window with its entry and icon. `cpack -G DEB` packs the same files.
include(GNUInstallDirs)

set(VELKORA_APP_ID app.velkora.qr)
set(VELKORA_ICON_SIZES 16 24 32 48 64 128 256)

install(TARGETS velkora-qr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The icon group's images, one file per size, plus the 512 px drawing.
set(icon_images "")
foreach(size ${VELKORA_ICON_SIZES})
  list(APPEND icon_images ${GENERATED}/icon-images/${size}.png)
endforeach()
add_custom_command(OUTPUT ${icon_images}
  COMMAND velkora_embed icon-images ${CMAKE_SOURCE_DIR}/icons/icon.ico ${GENERATED}/icon-images
  DEPENDS velkora_embed ${CMAKE_SOURCE_DIR}/icons/icon.ico
  COMMENT "Splitting the icon group for the icon theme" VERBATIM)
add_custom_target(velkora_icon_images ALL DEPENDS ${icon_images})
foreach(size ${VELKORA_ICON_SIZES})
  install(FILES ${GENERATED}/icon-images/${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${VELKORA_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/app/assets/velkora-qr-icon.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps RENAME ${VELKORA_APP_ID}.png)

install(FILES ${CMAKE_SOURCE_DIR}/src/linux/${VELKORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The entry's Exec names the program where this install puts it; the prefix is known only
# when installing (a package installs under /usr whatever the build was configured with).
install(CODE "
  set(VELKORA_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velkora-qr\")
  configure_file(\"${CMAKE_SOURCE_DIR}/src/linux/${VELKORA_APP_ID}.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/install-entry/${VELKORA_APP_ID}.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/install-entry/${VELKORA_APP_ID}.desktop\")
")

set(CPACK_PACKAGE_NAME velkora-qr)
set(CPACK_PACKAGE_VENDOR Velkora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velkora QR")
set(CPACK_PACKAGE_CONTACT "Velkora")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The runtime dependencies come from the libraries the program links, not from a list here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
