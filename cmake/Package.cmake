# `cpack -G DEB` in the release build folder makes velmora_VERSION_amd64.deb:
# the programs stripped, their Depends worked out from the libraries they
# link (dpkg-shlibdeps), and a postinst that grants the raw-socket right the
# way ping's package does, since a .deb cannot carry file capabilities, and
# makes the user of the daily sweeps' systemd units.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ping the IPv4 addresses listed in an .xlsx workbook")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Velmora finds every cell of the chosen worksheets whose text is a dotted-quad\n"
    "IPv4 address, pings each one three times and saves a dated copy of the\n"
    "workbook with reachable addresses filled white and unreachable ones red.\n"
    "It comes as a dialog (velmora) and a command (velmora-sweep) for scripts\n"
    "and scheduled checks, with CSV and JSON reports and the changes since the\n"
    "last day's sweep.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, yet needed: the postinst's setcap and adduser, and Qt's
# platform plugins without which the dialog cannot open a window.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
    ${PROJECT_SOURCE_DIR}/cmake/debian/prerm ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
