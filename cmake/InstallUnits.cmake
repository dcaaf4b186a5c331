# Install-time step: puts velmora-sweep@.service, naming the installed
# velmora-sweep, and velmora-sweep@.timer where systemd looks for units. Both
# depend on the prefix of this install, which `cmake --install --prefix` and
# cpack (/usr) choose only now. Set by the caller: VELMORA_UNIT_SOURCE_DIR,
# VELMORA_UNIT_BUILD_DIR, VELMORA_BINDIR (relative to the prefix, or
# absolute) and VELMORA_DISTRO_UNIT_DIR (pkg-config's systemdsystemunitdir,
# empty when unknown).

set(_velmora_bindir "${VELMORA_BINDIR}")
if(NOT IS_ABSOLUTE "${_velmora_bindir}")
    set(_velmora_bindir "${CMAKE_INSTALL_PREFIX}/${_velmora_bindir}")
endif()

# Into /usr, as a distribution installs, the units go where the distribution
# keeps them (Debian 12: /lib/systemd/system); under any other prefix they
# stay within it, and /usr/local/lib/systemd/system is on systemd's path too.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND VELMORA_DISTRO_UNIT_DIR)
    set(_velmora_unitdir "${VELMORA_DISTRO_UNIT_DIR}")
else()
    set(_velmora_unitdir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()

set(VELMORA_SWEEP_PROGRAM "${_velmora_bindir}/velmora-sweep")
configure_file("${VELMORA_UNIT_SOURCE_DIR}/velmora-sweep@.service.in"
               "${VELMORA_UNIT_BUILD_DIR}/velmora-sweep@.service" @ONLY)
file(INSTALL "${VELMORA_UNIT_BUILD_DIR}/velmora-sweep@.service" "${VELMORA_UNIT_SOURCE_DIR}/velmora-sweep@.timer"
     DESTINATION "${_velmora_unitdir}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
