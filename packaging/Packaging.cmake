# Install rules and the Debian package of the configurator.
#
#   cmake --install build --component configurator --prefix /usr
#   (cd build && cpack -G DEB)    →  build/packages/odrim-configurator_1.10_amd64.deb
#
# Only the configurator is packaged; the simulator and the test programs stay
# in the build tree.
include(GNUInstallDirs)

set(ODRIM_APP_ID org.odrim.configurator)
set(ODRIM_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS odrim-configurator odrim
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT configurator)
# Manual pages, gzipped as Debian wants them.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
foreach(page odrim odrim-configurator)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND ${GZIP_EXECUTABLE} -9nc ${ODRIM_PACKAGING_DIR}/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     DEPENDS ${ODRIM_PACKAGING_DIR}/${page}.1 VERBATIM)
  list(APPEND ODRIM_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(man-pages ALL DEPENDS ${ODRIM_MAN_PAGES})
add_dependencies(odrim man-pages)
install(FILES ${ODRIM_MAN_PAGES}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT configurator)
# The licence (GPL-3.0-or-later), in Debian's machine-readable form.
install(FILES ${ODRIM_PACKAGING_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/odrim-configurator
        COMPONENT configurator)
install(FILES ${ODRIM_PACKAGING_DIR}/odrim-configurator.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT configurator)
install(FILES ${ODRIM_PACKAGING_DIR}/${ODRIM_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT configurator)
foreach(size 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/src/ui/images/app-icon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME odrim-configurator.png
          COMPONENT configurator)
endforeach()

# Packaging builds only what it installs, not the whole tree (tests, benchmarks).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME odrim-configurator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ODRIM")
set(CPACK_PACKAGE_CONTACT "ODRIM Configurator maintainers <maintainers@users.noreply.c-seed-8144de58.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "commissioning tool for EtherNet/IP devices such as the KT40 encoder")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds EtherNet/IP devices by address or by a broadcast scan of the local
subnets, shows their identification, gives them a new IP configuration,
reads and writes the KT40 rotary encoder's parameters, shows its position
and velocity live, and switches devices between EtherNet/IP and Modbus/TCP.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# Only the configurator's component goes into the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};configurator;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # odrim-configurator_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Qt libraries come from dpkg-shlibdeps; the xcb platform plugin and the
# fonts that stand in for "MS Sans Serif" and "Arial" are loaded at run time,
# so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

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
