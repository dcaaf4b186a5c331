# Seen by the Linux build: builds the Windows tree (build/windows, the
# windows preset) as part of this build, and runs its tests under Wine as one
# test, windows.under_wine, which skips with the reason when the cross
# toolchain, its libraries or Wine are missing. One test, run alone: every
# Wine run uses the build's one prefix, whose services must start inside
# that run's own network namespace.
set(_windows_deps ${PROJECT_SOURCE_DIR}/build/windows-deps/prefix/.complete)
set(_windows_tests ${PROJECT_SOURCE_DIR}/build/windows/tests/windows/velmora_windows_tests.exe)
find_program(VELMORA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(VELMORA_MINGW_CXX AND EXISTS ${_windows_deps})
    add_custom_target(velmora_windows_build ALL
        COMMAND sh -c "test -f build/windows/build.ninja || ${CMAKE_COMMAND} --preset windows >/dev/null"
        COMMAND ${CMAKE_COMMAND} --build --preset windows
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "Building the Windows tree (build/windows)"
        USES_TERMINAL
        VERBATIM)
endif()
# Then velmora-sweep.exe end to end: workbooks made and read back on the
# Linux side (tests/windows/sweep_under_wine.py), swept under Wine.
set(_windows_sweep ${PROJECT_SOURCE_DIR}/build/windows/cli/velmora-sweep.exe)
set(_wine_prefix ${PROJECT_SOURCE_DIR}/build/windows/wine-prefix)
add_test(NAME windows.under_wine
    COMMAND sh -c "\"$0\" \"$1\" \"$2\" && \"$0\" --linux \"$3\" \"$2\" \"$4\""
            ${PROJECT_SOURCE_DIR}/tests/windows/run_under_wine.sh ${_windows_tests} ${_wine_prefix}
            ${PROJECT_SOURCE_DIR}/tests/windows/sweep_under_wine.py ${_windows_sweep})
set_tests_properties(windows.under_wine PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 600)

# The Windows dialog, driven by its messages on an X display of its own.
add_test(NAME windows.dialog_under_wine
    COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/run_under_wine.sh --display
            ${PROJECT_SOURCE_DIR}/build/windows/tests/windows/velmora_windows_dialog_tests.exe
            ${PROJECT_SOURCE_DIR}/build/windows/wine-prefix)
set_tests_properties(windows.dialog_under_wine PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 300)
