# What `cmake --install` puts on a desktop machine besides velmora-sweep (cli/
# installs that): the dialog program, its desktop entry and icon under the
# freedesktop paths with its AppStream metadata, the manual pages, the
# documentation folder and the bash completion, the systemd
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
# What software centres list (AppStream), for the desktop entry above.
install(FILES ${PROJECT_SOURCE_DIR}/res/invalid.velmora.velmora.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
# The sizes menus, panels and file managers ask a theme for.
foreach(size IN ITEMS 16 22 24 32 48 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/res/icons/velmora-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME velmora.png COMPONENT desktop)
endforeach()

# Compresses source into output at build time as Debian's policy asks of
# manual pages and of documentation over 4 kB (gzip -9n: no name or time in
# the header, so a rebuild gives the same bytes), and appends output to the
# list named by out_list.
function(velmora_gzip source output out_list)
    get_filename_component(_folder ${output} DIRECTORY)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_folder}
        COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${source} ${output}
        DEPENDS ${source}
        VERBATIM)
    set(${out_list} ${${out_list}} ${output} PARENT_SCOPE)
endfunction()

# Manual pages, and the completion of velmora-sweep where bash-completion
# loads it on demand.
set(_velmora_pages velmora-sweep)
if(TARGET velmora)
    list(APPEND _velmora_pages velmora)
endif()
foreach(page IN LISTS _velmora_pages)
    velmora_gzip(${PROJECT_SOURCE_DIR}/res/man/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1.gz _velmora_compressed)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT doc)
endforeach()

# /usr/share/doc/velmora, as Debian lays it out for a native package: the
# copyright file as it is, the changelog as changelog.gz, and beside them the
# README and velmora-sweep's reference (cli/README.md: its options, the
# report's fields, the exit status, the daily unit's sandbox), which an
# administrator otherwise finds only in the source.
set(_velmora_docdir ${CMAKE_INSTALL_DATADIR}/doc/velmora)
set(_velmora_doc_sources
    ${PROJECT_SOURCE_DIR}/cmake/debian/changelog changelog.gz
    ${PROJECT_SOURCE_DIR}/README.md README.md.gz
    ${PROJECT_SOURCE_DIR}/cli/README.md velmora-sweep.md.gz)
while(_velmora_doc_sources)
    list(POP_FRONT _velmora_doc_sources _source _name)
    velmora_gzip(${_source} ${PROJECT_BINARY_DIR}/doc/${_name} _velmora_compressed)
    install(FILES ${PROJECT_BINARY_DIR}/doc/${_name} DESTINATION ${_velmora_docdir} COMPONENT doc)
endwhile()
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${_velmora_docdir} COMPONENT doc)
add_custom_target(velmora_docs ALL DEPENDS ${_velmora_compressed})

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
