# Installs the program like desktop software: one program folder (the binary, the settings
# file, ring/ and mp3/), a menu entry that starts the program in that folder, and the icon.
include(GNUInstallDirs)

set(QUORVANE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/quorvane" CACHE STRING
    "The program folder, relative to the install prefix")

install(TARGETS quorvane RUNTIME DESTINATION "${QUORVANE_INSTALL_DIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/assets/ring" "${PROJECT_SOURCE_DIR}/assets/mp3"
        DESTINATION "${QUORVANE_INSTALL_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/assets/images/quorvane.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/36x36/apps")
# Run at install time, so that the prefix given to cmake --install (or cpack's) counts;
# file(INSTALL) adds DESTDIR itself.
# The settings file is the operator's once it exists: an install never overwrites it. The
# menu entry starts the program in its folder, where it finds its settings and sounds.
install(CODE "
    set(_program_dir \"\${CMAKE_INSTALL_PREFIX}/${QUORVANE_INSTALL_DIR}\")
    set(_ini \"\$ENV{DESTDIR}\${_program_dir}/quorvane.ini\")
    if(EXISTS \"\${_ini}\")
        message(STATUS \"Kept: \${_ini}\")
    else()
        file(INSTALL \"${PROJECT_SOURCE_DIR}/assets/quorvane.ini\"
             DESTINATION \"\${_program_dir}\")
    endif()
    configure_file(\"${PROJECT_SOURCE_DIR}/assets/desktop/quorvane.desktop.in\"
                   \"${PROJECT_BINARY_DIR}/install/quorvane.desktop\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/install/quorvane.desktop\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")")

# cpack -G DEB in the build folder makes a Debian package installed under /usr.
set(CPACK_PACKAGE_NAME "quorvane")
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane <quorvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorvane live-chat operator tray client")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The menu entry names the installed folder, not the staging one.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg keeps an operator's changed settings file across upgrades.
file(WRITE "${PROJECT_BINARY_DIR}/debian/conffiles"
     "/usr/${QUORVANE_INSTALL_DIR}/quorvane.ini\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/conffiles")
include(CPack)
