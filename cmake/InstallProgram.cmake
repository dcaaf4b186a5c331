include_guard(GLOBAL)
include(GNUInstallDirs)

option(VELMORA_INSTALL_SETCAP
       "Grant installed programs cap_net_raw when installing as root, so normal users can ping" ON)

# Installs a program stripped as Debian's packages strip theirs, and, at
# install time, grants it the raw-socket capability the way ping is
# installed: an ICMP probe otherwise needs root or a ping_group_range that
# admits the user.
function(velmora_install_program target component)
    # Installed programs are stripped, as `cmake --install --strip` would:
    # what a user runs needs no symbols or debug information.
    install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)" COMPONENT ${component})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    install(CODE "
        set(VELMORA_INSTALLED_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
        if(NOT IS_ABSOLUTE \"\${VELMORA_INSTALLED_BINDIR}\")
            set(VELMORA_INSTALLED_BINDIR \"\${CMAKE_INSTALL_PREFIX}/\${VELMORA_INSTALLED_BINDIR}\")
        endif()
        set(VELMORA_INSTALLED_PROGRAM \"\$ENV{DESTDIR}\${VELMORA_INSTALLED_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
        " COMPONENT ${component})
    # The compiler's version string (.comment) and .note say nothing at run
    # time; dh_strip removes both, and lintian asks for that. Before the
    # capability: rewriting the file would drop it.
    if(CMAKE_STRIP)
        install(CODE "
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                    \"\${VELMORA_INSTALLED_PROGRAM}\"
                            RESULT_VARIABLE _velmora_strip_result ERROR_VARIABLE _velmora_strip_error)
            if(NOT _velmora_strip_result EQUAL 0)
                message(FATAL_ERROR \"could not strip \${VELMORA_INSTALLED_PROGRAM}: \${_velmora_strip_error}\")
            endif()
            " COMPONENT ${component})
    endif()
    if(NOT VELMORA_INSTALL_SETCAP)
        return()
    endif()
    install(CODE "
        set(VELMORA_CAP_FILE \"\${VELMORA_INSTALLED_PROGRAM}\")
        include(\"${PROJECT_SOURCE_DIR}/cmake/GrantRawSocket.cmake\")
        " COMPONENT ${component})
endfunction()
