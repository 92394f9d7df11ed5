# Installing on a Linux desktop: the program, its desktop entry, its icons in the hicolor
# theme and its AppStream metainfo, all named by the application identifier so a desktop
# pairs the running window with its entry and icon; its manual page, and the copyright and
# changelog files Debian asks of a package. `cpack -G DEB` packs the same files.
include(GNUInstallDirs)

set(VELKORA_APP_ID app.velkora.qr)
set(VELKORA_MAINTAINER "Velkora <qr@velkora.app>")
set(VELKORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/velkora-qr)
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

# Debian wants manual pages and changelogs compressed, without a time stamp in the header.
find_program(GZIP gzip REQUIRED)
find_program(NODE node REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/src/linux/velkora-qr.1.in ${GENERATED}/velkora-qr.1 @ONLY)
foreach(doc ${GENERATED}/velkora-qr.1 ${CMAKE_SOURCE_DIR}/src/linux/changelog.Debian)
  get_filename_component(name ${doc} NAME)
  add_custom_command(OUTPUT ${GENERATED}/${name}.gz
    COMMAND ${GZIP} -9 -n -c ${doc} > ${GENERATED}/${name}.gz
    DEPENDS ${doc}
    COMMENT "Compressing ${name}" VERBATIM)
endforeach()
# The page libraries' licences as their npm packages declare them, beside the program's own.
add_custom_command(OUTPUT ${GENERATED}/copyright
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/debian-copyright.js ${GENERATED}/copyright ${VELKORA_MAINTAINER}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/debian-copyright.js ${CMAKE_SOURCE_DIR}/tools/npm-packages.js
          ${CMAKE_SOURCE_DIR}/tools/page-libraries.js ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/package-lock.json
  COMMENT "Writing the package's copyright file" VERBATIM)
add_custom_target(velkora_package_docs ALL
  DEPENDS ${GENERATED}/velkora-qr.1.gz ${GENERATED}/changelog.Debian.gz ${GENERATED}/copyright)
install(FILES ${GENERATED}/velkora-qr.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${GENERATED}/copyright ${GENERATED}/changelog.Debian.gz DESTINATION ${VELKORA_DOC_DIR})
# The package is not meant for Debian's own archive; see the file for the one check this skips.
install(FILES ${CMAKE_SOURCE_DIR}/src/linux/velkora-qr.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velkora-qr)

set(CPACK_PACKAGE_NAME velkora-qr)
set(CPACK_PACKAGE_VENDOR Velkora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's own revision: the first packaging of this version of the program.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# A new version or revision needs its entry in the changelog first.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/linux/changelog.Debian)
file(STRINGS ${CMAKE_SOURCE_DIR}/src/linux/changelog.Debian changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^velkora-qr \\(${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}\\) ")
  message(FATAL_ERROR "src/linux/changelog.Debian has no entry for ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop generator of branded QR codes")
# cpack puts the summary above this as the package's one-line synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velkora QR makes QR codes in the design of a template: colours, module and
marker shapes, a logo and a file-name scheme. A code holds a web address
(optionally with UTM or MTM campaign parameters), a phone number, an e-mail,
a WhatsApp message, Wi-Fi access data, a contact card or text.
.
The button “QR-CODE GENERIEREN & PRÜFEN” reads the code shown back and
compares it with its target; codes of a batch, and codes saved without that
check, are not read back. Codes are saved as PNG or SVG.
Batch mode turns a CSV or XLSX table into a ZIP archive of named codes.
Everything runs on the computer itself; no network connection is opened.")
set(CPACK_PACKAGE_CONTACT "${VELKORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The runtime dependencies come from the libraries the program links, not from a list here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Stripping keeps the compiler's .comment section, which a package has no use for.
set(CPACK_VELKORA_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package-strip.cmake)
include(CPack)
