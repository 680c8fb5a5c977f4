# Installs the program like desktop software: one program folder (the binary, the default
# settings file, ring/ and mp3/), a quorvane command and a menu entry that start the program
# in that folder, the icons, the manual page in English and Simplified Chinese, AppStream
# metadata, copyright and changelog.
# packaging/README.md says why the Debian package looks as it does.
include(GNUInstallDirs)

set(QUORVANE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/quorvane" CACHE STRING
    "The program folder, relative to the install prefix")
set(QUORVANE_PACKAGE_MAINTAINER "Quorvane maintainers <maintainers@quorvane.example>"
    CACHE STRING "The Debian package's maintainer")
set(QUORVANE_APPSTREAM_ID "example.quorvane.Quorvane" CACHE STRING
    "The AppStream component ID; the metadata file is named after it")

# Generated at build time: the icon drawn at each hicolor size, and the manual pages and the
# changelog compressed as Debian wants them (no name, no time stamp in the gzip header).
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)
add_executable(quorvane_make_icons EXCLUDE_FROM_ALL
    "${PROJECT_SOURCE_DIR}/assets/images/makeIcons.cpp")
set_target_properties(quorvane_make_icons PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/assets")
target_link_libraries(quorvane_make_icons PRIVATE Qt6::Gui Qt6::Svg)

set(_packaging "${PROJECT_BINARY_DIR}/packaging")
set(_icons "${_packaging}/hicolor")
add_custom_command(OUTPUT "${_icons}/scalable/apps/quorvane.svg"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_icons}"
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen
            "$<TARGET_FILE:quorvane_make_icons>" "${_icons}"
    DEPENDS quorvane_make_icons
    VERBATIM)
set(_compressed)
foreach(_file quorvane.1 quorvane.zh_CN.1 changelog)
    add_custom_command(OUTPUT "${_packaging}/${_file}.gz"
        COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/packaging/${_file}"
                "${_packaging}/${_file}"
        COMMAND gzip -9nf "${_packaging}/${_file}"
        DEPENDS "${PROJECT_SOURCE_DIR}/packaging/${_file}"
        VERBATIM)
    list(APPEND _compressed "${_packaging}/${_file}.gz")
endforeach()
add_custom_target(quorvane_install_files ALL
    DEPENDS "${_icons}/scalable/apps/quorvane.svg" ${_compressed})

install(TARGETS quorvane RUNTIME DESTINATION "${QUORVANE_INSTALL_DIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/assets/ring" "${PROJECT_SOURCE_DIR}/assets/mp3"
        DESTINATION "${QUORVANE_INSTALL_DIR}")
install(DIRECTORY "${_icons}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
install(FILES "${_packaging}/quorvane.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_packaging}/quorvane.zh_CN.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/zh_CN/man1"
        RENAME quorvane.1.gz)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${_packaging}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quorvane")
configure_file("${PROJECT_SOURCE_DIR}/packaging/metainfo.xml.in"
               "${_packaging}/${QUORVANE_APPSTREAM_ID}.metainfo.xml" @ONLY)
install(FILES "${_packaging}/${QUORVANE_APPSTREAM_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# Run at install time, so that the prefix given to cmake --install (or cpack's) counts;
# file(INSTALL) adds DESTDIR itself.
# An existing settings file in the program folder is kept: after an install into the
# operator's own prefix it is the operator's. The menu entry and the command start the
# program in its folder, where it finds its settings and sounds.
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
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/quorvane.in\"
                   \"${PROJECT_BINARY_DIR}/install/quorvane\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/install/quorvane\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)")

# cpack -G DEB in the build folder makes a Debian package installed under /usr.
set(CPACK_PACKAGE_NAME "quorvane")
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tray client alerting website operators to live-chat visitors")
# Read here: cpack's own reading of a description file escapes it for XML.
file(READ "${PROJECT_SOURCE_DIR}/packaging/description.txt" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The menu entry names the installed folder, not the staging one.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the linked libraries: GStreamer's plugins play the alert sounds (WAV, MP3, the
# sound server's sink), the interface is Chinese text, and Qt's own texts come in Chinese.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
# libproxy's plugins let the network check and the console find GNOME's and KDE's proxy
# settings and PAC files; without them only the environment's proxy is found.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, libproxy1-plugin-gsettings, libproxy1-plugin-kconfig, libproxy1-plugin-webkit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
