# What `cmake --install` puts on a desktop machine besides velmora-sweep (cli/
# installs that): the dialog program, its desktop entry and icon under the
# freedesktop paths, the manual pages and the bash completion, the systemd
# units of the daily sweep, the Debian package's settings, and an uninstall
# target for all of it.
include(${CMAKE_CURRENT_LIST_DIR}/InstallProgram.cmake)

if(TARGET velmora)
    velmora_install_program(velmora app)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/res/velmora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/res/velmora.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps COMPONENT desktop)
# The sizes menus, panels and file managers ask a theme for.
foreach(size IN ITEMS 16 22 24 32 48 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/res/icons/velmora-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME velmora.png COMPONENT desktop)
endforeach()

# Manual pages, compressed as Debian's policy asks (gzip -n: no name or time
# in the header, so a rebuild gives the same bytes), and the completion of
# velmora-sweep where bash-completion loads it on demand.
set(_velmora_pages velmora-sweep)
if(TARGET velmora)
    list(APPEND _velmora_pages velmora)
endif()
foreach(page IN LISTS _velmora_pages)
    set(_source ${PROJECT_SOURCE_DIR}/res/man/${page}.1)
    set(_compressed ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${_compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${_source} ${_compressed}
        DEPENDS ${_source}
        VERBATIM)
    list(APPEND _velmora_compressed_pages ${_compressed})
    install(FILES ${_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT doc)
endforeach()
add_custom_target(velmora_man_pages ALL DEPENDS ${_velmora_compressed_pages})
install(FILES ${PROJECT_SOURCE_DIR}/res/completion/velmora-sweep
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)

# The daily sweep: a systemd service and timer, instances of which name a
# workbook, and the user they run as (made by the Debian package's postinst,
# or by systemd-sysusers from this file).
pkg_get_variable(VELMORA_DISTRO_UNIT_DIR systemd systemdsystemunitdir)
install(CODE "
    set(VELMORA_UNIT_SOURCE_DIR \"${PROJECT_SOURCE_DIR}/res/systemd\")
    set(VELMORA_UNIT_BUILD_DIR \"${PROJECT_BINARY_DIR}/systemd\")
    set(VELMORA_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(VELMORA_DISTRO_UNIT_DIR \"${VELMORA_DISTRO_UNIT_DIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallUnits.cmake\")
    " COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/res/systemd/velmora.sysusers
        DESTINATION lib/sysusers.d RENAME velmora.conf COMPONENT cli)

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)

if(NOT TARGET uninstall)
    add_custom_target(uninstall
        COMMAND ${CMAKE_COMMAND} -DVELMORA_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
                -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
        COMMENT "Removing the files install_manifest.txt lists"
        VERBATIM)
endif()
