# What the Windows build holds: the workbook engine (xlsx/) over Windows'
# file layer, the workbook wrapper (sheet/), the address check, the echo
# engine and the platform floor (platform/windows/), the sweep (sweep/) and
# velmora-sweep.exe (cli/) over them, the tests of them that run under Wine
# (tests/windows/), and the Windows dialog (app-windows/) with its
# resources, tried against a stand-in sweep.
# The dialog's templates, icon, version record and manifest.
enable_language(RC)

add_compile_definitions(
    ZIP_STATIC           # libzip linked in, not imported from a DLL
    WIN32_LEAN_AND_MEAN  # winsock2.h, not the old winsock.h windows.h would bring
    NOMINMAX             # std::min and std::max, not windows.h's macros
    _WIN32_WINNT=0x0A00) # Windows 10 and later

add_subdirectory(platform/windows)
add_subdirectory(xlsx)
add_subdirectory(sheet)
add_subdirectory(sweep)
add_subdirectory(cli)
add_subdirectory(app-windows)
if(VELMORA_BUILD_TESTS)
    find_package(GTest REQUIRED)
    add_subdirectory(tests/windows)
endif()
