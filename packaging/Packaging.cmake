# Install rules and the two Debian packages:
#
#   odrim               the command line, its man page and AppStream data
#                       (no Qt)
#   odrim-configurator  the window, its man page, desktop entry, AppStream
#                       data and icons; depends on odrim of the same version
#
#   cmake --install build --component odrim --prefix /usr
#   cmake --install build --component configurator --prefix /usr
#   (cd build && cpack -G DEB)  →  build/packages/odrim_1.10-1_amd64.deb,
#                                   build/packages/odrim-configurator_1.10-1_amd64.deb
#
# The simulator and the test programs stay in the build tree.
include(GNUInstallDirs)

set(ODRIM_APP_ID org.odrim.configurator)
set(ODRIM_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
# The Debian revision (the packaging's own changes to one upstream version)
# comes from the changelog's newest entry, "odrim-configurator (1.10-1) ...";
# check-metadata checks that entry's upstream version.
file(STRINGS ${ODRIM_PACKAGING_DIR}/changelog ODRIM_CHANGELOG_TOP LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)-]+)-([0-9A-Za-z.+~]+)\\)" _ "${ODRIM_CHANGELOG_TOP}")
set(ODRIM_DEBIAN_RELEASE ${CMAKE_MATCH_2})
if(NOT ODRIM_DEBIAN_RELEASE)
  message(FATAL_ERROR "packaging/changelog: no Debian revision in \"${ODRIM_CHANGELOG_TOP}\"")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ODRIM_PACKAGING_DIR}/changelog)

foreach(component odrim configurator)
  set(program odrim)
  if(component STREQUAL configurator)
    set(program odrim-configurator)
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  # A stripped install (the packages') drops the compilers' version notes
  # too, as Debian's dh_strip does.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endforeach()

# Manual pages and the changelog, gzipped without a timestamp as Debian wants.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(ODRIM_GZ_DIR ${CMAKE_BINARY_DIR}/packaging-gz)
foreach(file odrim.1 odrim-configurator.1 changelog)
  add_custom_command(OUTPUT ${ODRIM_GZ_DIR}/${file}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${ODRIM_GZ_DIR}
                     COMMAND ${GZIP_EXECUTABLE} -9nc ${ODRIM_PACKAGING_DIR}/${file} > ${ODRIM_GZ_DIR}/${file}.gz
                     DEPENDS ${ODRIM_PACKAGING_DIR}/${file} VERBATIM)
  list(APPEND ODRIM_GZ_FILES ${ODRIM_GZ_DIR}/${file}.gz)
endforeach()
add_custom_target(packaging-gz ALL DEPENDS ${ODRIM_GZ_FILES})
add_dependencies(odrim packaging-gz)
add_dependencies(odrim-configurator packaging-gz)

# Each package's own folder under doc/ holds the licence, in Debian's
# machine-readable form, and the changelog; lintian reads its overrides.
foreach(component odrim configurator)
  set(package odrim)
  set(page odrim)
  if(component STREQUAL configurator)
    set(package odrim-configurator)
    set(page odrim-configurator)
  endif()
  install(FILES ${ODRIM_GZ_DIR}/${page}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  install(FILES ${ODRIM_PACKAGING_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${ODRIM_GZ_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          RENAME changelog.Debian.gz COMPONENT ${component})
  install(FILES ${ODRIM_PACKAGING_DIR}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${package} COMPONENT ${component})
endforeach()

install(FILES ${ODRIM_PACKAGING_DIR}/odrim-configurator.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT configurator)
install(FILES ${ODRIM_PACKAGING_DIR}/${ODRIM_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT configurator)
install(FILES ${ODRIM_PACKAGING_DIR}/org.odrim.odrim.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT odrim)
# The icon: drawn on the pixel grid at 16 and 24 (packaging/icons), the
# program's own pictures from 32 up, and the SVG for every other size.
set(ODRIM_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size 16 24)
  install(FILES ${ODRIM_PACKAGING_DIR}/icons/odrim-configurator-${size}.png
          DESTINATION ${ODRIM_ICON_DIR}/${size}x${size}/apps
          RENAME odrim-configurator.png
          COMPONENT configurator)
endforeach()
foreach(size 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/src/ui/images/app-icon-${size}.png
          DESTINATION ${ODRIM_ICON_DIR}/${size}x${size}/apps
          RENAME odrim-configurator.png
          COMPONENT configurator)
endforeach()
install(FILES ${ODRIM_PACKAGING_DIR}/icons/odrim-configurator.svg
        DESTINATION ${ODRIM_ICON_DIR}/scalable/apps
        COMPONENT configurator)

# Packaging builds only what it installs, not the whole tree (tests, benchmarks).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME odrim-configurator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ODRIM")
set(CPACK_PACKAGE_CONTACT "ODRIM Configurator maintainers <maintainers@users.noreply.c-seed-8144de58.example>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# One package per component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL odrim configurator)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>-<release>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ODRIM_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE odrim-configurator)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Files 0644 and folders 0755 whatever the builder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Qt libraries each program links come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# The first line of each description is its synopsis (no package-wide
# CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put before both).
set(CPACK_DEBIAN_ODRIM_PACKAGE_NAME odrim)
set(CPACK_DEBIAN_ODRIM_DESCRIPTION
    "command line for commissioning EtherNet/IP devices
Scans the local subnets for EtherNet/IP devices, identifies a device,
reads and writes the KT40 rotary encoder's parameters, polls its position
and velocity, gives a device a new IP configuration and switches it between
EtherNet/IP and Modbus/TCP, from a terminal or a script.
.
This package needs no display and no Qt: it links the C library alone. The
window is in odrim-configurator.")
# Until 1.10-1, /usr/bin/odrim and its man page were in odrim-configurator;
# these let an upgrade move them into odrim.
set(CPACK_DEBIAN_ODRIM_PACKAGE_BREAKS "odrim-configurator (<< 1.10-1)")
set(CPACK_DEBIAN_ODRIM_PACKAGE_REPLACES "odrim-configurator (<< 1.10-1)")
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_NAME odrim-configurator)
# The xcb platform plugin and the fonts that stand in for "MS Sans Serif" and
# "Arial" are loaded at run time, so dpkg-shlibdeps cannot find them.
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_DEPENDS
    "odrim (= ${PROJECT_VERSION}-${ODRIM_DEBIAN_RELEASE}), qt6-qpa-plugins, fonts-liberation")
set(CPACK_DEBIAN_CONFIGURATOR_DESCRIPTION
    "commissioning tool for EtherNet/IP devices such as the KT40 encoder
Finds EtherNet/IP devices by address or by a broadcast scan of the local
subnets, shows their identification, gives them a new IP configuration,
reads and writes the KT40 rotary encoder's parameters, shows its position
and velocity live, and switches devices between EtherNet/IP and Modbus/TCP.
.
This package holds the window; the command line, odrim, is in its own
package.")

include(CPack)

# The desktop entry and the AppStream data must pass the validators; the
# installed tree must hold exactly what the package promises.
if(BUILD_TESTING)
  add_test(NAME packaging.metadata
           COMMAND ${ODRIM_PACKAGING_DIR}/check-metadata ${ODRIM_PACKAGING_DIR} ${PROJECT_VERSION})
  add_test(NAME packaging.install
           COMMAND ${ODRIM_PACKAGING_DIR}/check-install ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/packaging-install)
  set_tests_properties(packaging.metadata packaging.install PROPERTIES
    LABELS packaging
    SKIP_RETURN_CODE 77)
endif()

# The scan window's picture for the README, rendered on the test platform.
if(TARGET test_support)
  add_executable(scan-screenshot ${ODRIM_PACKAGING_DIR}/scan-screenshot.cpp)
  target_link_libraries(scan-screenshot PRIVATE test_support)
endif()
