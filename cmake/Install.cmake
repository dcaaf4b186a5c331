# What `cmake --install` puts on a desktop machine besides velmora-sweep (cli/
# installs that): the dialog program, its desktop entry and icon under the
# freedesktop paths, and an uninstall target for all of it.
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

if(NOT TARGET uninstall)
    add_custom_target(uninstall
        COMMAND ${CMAKE_COMMAND} -DVELMORA_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
                -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
        COMMENT "Removing the files install_manifest.txt lists"
        VERBATIM)
endif()
