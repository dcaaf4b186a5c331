# `cpack -G DEB` in the release build folder makes velmora_VERSION_amd64.deb:
# the programs stripped, their Depends worked out from the libraries they
# link (dpkg-shlibdeps), and a postinst that grants the raw-socket right the
# way ping's package does, since a .deb cannot carry file capabilities, and
# makes the user of the daily sweeps' systemd units. lintian, at its default
# level, finds nothing to say about it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A domain reserved never to resolve (RFC 2606), so that the address is
# never some other party's; lintian refuses a host without a dot, such as
# localhost, and accepts it. The changelog, the copyright file and the
# AppStream id use the same one.
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@velmora.invalid>")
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
# The dialog's texts are Chinese: the fonts to show them, and Qt's own
# translations, without which the file dialog and the message boxes' buttons
# ("Show Details...") stay English. Neither is needed to sweep.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
    ${PROJECT_SOURCE_DIR}/cmake/debian/prerm ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The changelog's newest entry and the AppStream release name the version
# this build packages; a new version without its entry is a configure error,
# not a package whose changelog says otherwise.
function(velmora_check_release_notes)
    string(REPLACE "." "\\." _version "${PROJECT_VERSION}")
    file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog _entry LIMIT_COUNT 1)
    if(NOT _entry MATCHES "^velmora \\(${_version}\\) ")
        message(FATAL_ERROR "cmake/debian/changelog begins with \"${_entry}\", not an entry for "
                            "${PROJECT_VERSION}: add one at its top")
    endif()
    file(READ ${PROJECT_SOURCE_DIR}/res/invalid.velmora.velmora.metainfo.xml _metainfo)
    if(NOT _metainfo MATCHES "<release version=\"${_version}\"")
        message(FATAL_ERROR "res/invalid.velmora.velmora.metainfo.xml has no <release> for ${PROJECT_VERSION}")
    endif()
endfunction()
velmora_check_release_notes()
include(CPack)
