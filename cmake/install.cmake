# install.cmake - what `cmake --install` puts where (GNUInstallDirs), the icons and files it needs,
# and, with QUELT_DEBIAN, the Debian package's layout and CPack's DEB generator (scripts/package).
include(GNUInstallDirs)

set(APPID io.github.quelt.quelt)        # the AppStream id: the reverse domain of the project's home
set(ICONSIZES 16 32 48 64 128 256)      # the hicolor icon sizes
option(QUELT_DEBIAN "lay the files out as a Debian package: compressed manual, copyright, changelog" OFF)
set(QUELT_MAINTAINER "the quelt authors <quelt@example.org>" CACHE STRING "the package's maintainer, Name <address>")

# The icons: a frame of the demo recorded by quelt itself, cropped square and scaled by mkicon
# (both under the emulator in a cross build).
add_executable(mkicon tools/mkicon.cpp)
target_link_libraries(mkicon PkgConfig::PNG)
set(ICONS ${CMAKE_BINARY_DIR}/icons)
set(iconfiles)
foreach(s IN LISTS ICONSIZES)
  list(APPEND iconfiles ${ICONS}/${s}x${s}/apps/quelt.png)
endforeach()
string(REPLACE ";" "," sizes "${ICONSIZES}")
add_custom_command(OUTPUT ${iconfiles}
  COMMAND ${CMAKE_COMMAND} -DQUELT=$<TARGET_FILE:quelt> -DMKICON=$<TARGET_FILE:mkicon> -DDIR=${ICONS}
    "-DRUN=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -DSIZES=${sizes} -P ${CMAKE_SOURCE_DIR}/tools/icons.cmake
  DEPENDS quelt mkicon ${CMAKE_SOURCE_DIR}/tools/icons.cmake VERBATIM)

# The manual and the AppStream file carry the version.
set(MAN ${CMAKE_BINARY_DIR}/quelt.6)
set(METAINFO ${CMAKE_BINARY_DIR}/${APPID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/data/quelt.6.in ${MAN} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/quelt.metainfo.xml.in ${METAINFO} @ONLY)
set(installed ${iconfiles})

if(QUELT_DEBIAN)
  # Debian wants the manual compressed, the licence as doc/copyright and a changelog.
  add_custom_command(OUTPUT ${MAN}.gz COMMAND gzip -9nkf ${MAN} DEPENDS ${MAN} VERBATIM)
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${licence}")
  set(holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*(Permission is hereby)" "\\1" licence "${licence}")
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" licence "${licence}")
  file(WRITE ${CMAKE_BINARY_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: quelt\n\nFiles: *\nCopyright: ${holder}\nLicense: Expat\n ${licence}")
  configure_file(${CMAKE_SOURCE_DIR}/data/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/changelog VERBATIM)
  list(APPEND installed ${MAN}.gz ${CMAKE_BINARY_DIR}/changelog.gz)
  install(FILES ${MAN}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
endif()
add_custom_target(installed ALL DEPENDS ${installed})  # what the install rules take from the build

install(TARGETS quelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/quelt.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(s IN LISTS ICONSIZES)
  install(FILES ${ICONS}/${s}x${s}/apps/quelt.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${s}x${s}/apps)
endforeach()
# The screen saver, as Debian's XScreenSaver keeps its hacks: the program in its folder of
# display modes (a link, relative, to bin/quelt), the settings' description in its config
# folder, and the entry that MATE's screen saver lists. MATE runs a theme's program only from
# such folders, and the entry names it there: /usr/libexec/xscreensaver, where Debian's own are.
file(RELATIVE_PATH saverlink ${CMAKE_INSTALL_FULL_LIBEXECDIR}/xscreensaver ${CMAKE_INSTALL_FULL_BINDIR}/quelt)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/saver)
file(CREATE_LINK ${saverlink} ${CMAKE_BINARY_DIR}/saver/quelt SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/saver/quelt DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver)
install(FILES ${CMAKE_SOURCE_DIR}/data/screensaver/quelt.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)
install(FILES ${CMAKE_SOURCE_DIR}/data/screensaver/quelt.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/screensavers)

if(QUELT_DEBIAN)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME quelt)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture tiled, turned, zoomed and rippled in 256 colours")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A full-screen demo: a small picture is tiled without seams, turned, zoomed,
panned along a circle and rippled over a screen of 320 x 200 pixels in 256
colours, one frame per vertical retrace at 70.086 frames a second, until a
key is pressed. It runs in a window, full screen, in a terminal or as a
screen saver, and records itself as an animated GIF, PNG frames or a video.")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUELT_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)  # "games" is for /usr/games
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libsdl2-2.0-0)  # opened at run time, so dpkg-shlibdeps cannot see it
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg, xscreensaver")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
  include(CPack)
endif()

if(BUILD_TESTING)
  add_subdirectory(tests/install)
endif()
