# What `cmake --install` puts where a Debian program lives, and the .deb CPack makes of it.
include(GNUInstallDirs)

set(kelvane_programs kelvane-convert kelvane-make-demo)
if(KELVANE_BUILD_UI)
  list(APPEND kelvane_programs kelvane)
endif()
install(TARGETS ${kelvane_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages, with the project's version filled in and compressed as Debian keeps them (-n: no
# name or time stamp, so builds agree).
foreach(program ${kelvane_programs})
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${page} @ONLY)
  set(packed ${page}.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND gzip -9 -n -c ${page} > ${packed}
    DEPENDS ${page} VERBATIM)
  list(APPEND kelvane_man_pages ${packed})
endforeach()
add_custom_target(kelvane_man ALL DEPENDS ${kelvane_man_pages})
install(FILES ${kelvane_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(KELVANE_BUILD_UI)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/kelvane.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The icon drawn by the window's own code, at the hicolor theme's usual sizes.
  set(icon_sizes 16 22 24 32 48 64 128 256)
  set(icon_root ${PROJECT_BINARY_DIR}/icons/hicolor)
  set(icon_files)
  foreach(size ${icon_sizes})
    list(APPEND icon_files ${icon_root}/${size}x${size}/apps/kelvane.png)
  endforeach()
  add_executable(kelvane-render-icons ${PROJECT_SOURCE_DIR}/app/render_icons_main.cpp)
  target_link_libraries(kelvane-render-icons PRIVATE kelvane_ui)
  target_include_directories(kelvane-render-icons PRIVATE ${PROJECT_SOURCE_DIR})
  add_custom_command(OUTPUT ${icon_files}
    COMMAND kelvane-render-icons ${icon_root} ${icon_sizes}
    DEPENDS kelvane-render-icons VERBATIM)
  add_custom_target(kelvane_icons ALL DEPENDS ${icon_files})
  install(DIRECTORY ${icon_root} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

# Who answers for the package: Debian wants a name and an address.
set(KELVANE_MAINTAINER "Kelvane developers <maintainers@users.noreply.c-seed-e8253131.example>"
  CACHE STRING "The package's maintainer, as: Name <address>")

set(kelvane_doc ${CMAKE_INSTALL_DATADIR}/doc/kelvane)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${kelvane_doc})
# Debian's form of the copyright file, pointing to the GPL its systems already hold.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${kelvane_doc})
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/changelog VERBATIM)
add_custom_target(kelvane_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${kelvane_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR "Kelvane")
set(CPACK_PACKAGE_CONTACT "${KELVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live guitar-to-MIDI converter")
# Lines under 80 characters, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION
  "Kelvane listens to a guitar on an audio input (ALSA, PulseAudio/PipeWire\n\
or JACK) and plays what it hears, live, as MIDI notes with velocity and\n\
pitch bend, to a synthesizer, a DAW or a MIDI file. It comes with a\n\
converter from recordings to MIDI files.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link are found in the installed binaries, not listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
