include_guard(GLOBAL)
include(GNUInstallDirs)

option(VELMORA_INSTALL_SETCAP
       "Grant installed programs cap_net_raw when installing as root, so normal users can ping" ON)

# Installs a program and, at install time, grants it the raw-socket
# capability the way ping is installed: an ICMP probe otherwise needs root or
# a ping_group_range that admits the user.
function(velmora_install_program target component)
    # Installed programs are stripped, as `cmake --install --strip` would:
    # what a user runs needs no symbols or debug information.
    install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)" COMPONENT ${component})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    if(NOT VELMORA_INSTALL_SETCAP)
        return()
    endif()
    install(CODE "
        set(VELMORA_CAP_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
        if(NOT IS_ABSOLUTE \"\${VELMORA_CAP_BINDIR}\")
            set(VELMORA_CAP_BINDIR \"\${CMAKE_INSTALL_PREFIX}/\${VELMORA_CAP_BINDIR}\")
        endif()
        set(VELMORA_CAP_FILE \"\$ENV{DESTDIR}\${VELMORA_CAP_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
        include(\"${PROJECT_SOURCE_DIR}/cmake/GrantRawSocket.cmake\")
        " COMPONENT ${component})
endfunction()
