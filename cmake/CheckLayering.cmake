cmake_minimum_required(VERSION 3.25)
# Who may include whom: the table of CONTRIBUTING.md, checked. Each folder
# names the folders (or single headers) of ours it may include; its own are
# always allowed. tests/AREA may use AREA, what AREA may use, and
# tests/support; the benchmarks measure any layer below the front ends.
#
#   cmake -DVELMORA_SOURCE_DIR=... -DVELMORA_FILES="app/x.cpp;..." -P CheckLayering.cmake
set(_allowed_xlsx "")
set(_allowed_probe "")
set(_allowed_sheet "xlsx/Workbook.h;xlsx/Types.h")
set(_allowed_sweep "sheet;probe;platform;xlsx/LinkRule.h;xlsx/Types.h")
set(_allowed_cli "sweep;sheet;probe;platform;xlsx/AtomicFile.h;xlsx/Types.h")
set(_allowed_app "sweep;sheet;probe")
# The Windows dialog meets the sweep only through its own SweepPort.h; of the
# platform it uses the UTF-8 and UTF-16 conversions.
set(_allowed_app-windows "platform/windows/WideText.h")
# The fuzzers feed the engine and the probe's parser directly.
set(_allowed_fuzz "xlsx;sheet;probe")
set(_allowed_support "")
set(_allowed_bench "sweep;sheet;probe;xlsx;tests/support")
set(_allowed_producers "")
# The Windows tests run the areas' own tests cross-built, beside their own,
# the platform floor's among them.
set(_allowed_windows "probe;xlsx;platform;platform/windows;tests/platform;app-windows")
# The platform floor's interface (the headers directly in platform/) says
# what the core needs from a platform, in C++ alone.
set(_allowed_platform "")
# A platform's room implements the floor's interface and the faces the core
# asks of it (the engine's atomic save, the echo engine), and uses the
# probe's portable parts.
set(_allowed_platform_posix "platform")
set(_allowed_platform_windows "platform;probe;xlsx/AtomicFile.h;xlsx/LinkRule.h;xlsx/Types.h")
set(_areas app app-windows sweep probe sheet xlsx cli tests bench platform)
# The core above the platform floor asks the system nothing itself: of the
# headers in angle brackets it may include only the C++ library's own (no
# ".h", no folder), so that it builds for every platform the floor has.
set(_floor_users sweep cli)

set(_faults "")
foreach(file IN LISTS VELMORA_FILES)
    if(file STREQUAL "")
        continue()
    endif()
    string(REPLACE "/" ";" _parts "${file}")
    list(GET _parts 0 _top)
    if(_top STREQUAL "tests")
        list(GET _parts 1 _area)
        set(_self "${_top}/${_area}")
        set(_allowed ${_area} ${_allowed_${_area}} tests/support)
    elseif(_top STREQUAL "bench")
        list(GET _parts 1 _area)
        set(_self "${_top}/${_area}")
        set(_allowed ${_allowed_bench})
    elseif(_top STREQUAL "platform")
        list(LENGTH _parts _fileDepth)
        if(_fileDepth EQUAL 2)
            set(_self platform)
            set(_allowed ${_allowed_platform})
        else()
            list(GET _parts 1 _area)
            set(_self "${_top}/${_area}")
            set(_allowed ${_allowed_platform_${_area}})
        endif()
    else()
        set(_area ${_top})
        set(_self ${_top})
        set(_allowed ${_allowed_${_area}})
    endif()
    if(_self IN_LIST _floor_users)
        file(STRINGS "${VELMORA_SOURCE_DIR}/${file}" _system REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]*[./][^>]*>")
        foreach(line IN LISTS _system)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" _header "${line}")
            list(APPEND _faults "${file}: may not include the system header <${_header}> (${_self} uses the platform floor, platform/*.h)")
        endforeach()
    endif()
    file(STRINGS "${VELMORA_SOURCE_DIR}/${file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS _includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]*)\".*" "\\1" _header "${line}")
        string(REPLACE "/" ";" _hparts "${_header}")
        list(LENGTH _hparts _depth)
        list(GET _hparts 0 _htop)
        if(_depth LESS 2 OR NOT _htop IN_LIST _areas)
            # Our headers are named from the source root; a bare name is only
            # allowed for what the build generates (moc output).
            if(NOT _header MATCHES "\\.moc$")
                list(APPEND _faults "${file}: \"${_header}\" should name its folder from the source root")
            endif()
            continue()
        endif()
        if(_htop STREQUAL "platform" AND _depth EQUAL 2)
            set(_hfolder platform)
        elseif(_htop STREQUAL "tests" OR _htop STREQUAL "bench" OR _htop STREQUAL "platform")
            list(GET _hparts 1 _hsub)
            set(_hfolder "${_htop}/${_hsub}")
        else()
            set(_hfolder "${_htop}")
        endif()
        if(_hfolder STREQUAL _self OR _hfolder IN_LIST _allowed OR _header IN_LIST _allowed)
            continue()
        endif()
        list(JOIN _allowed ", " _uses)
        list(APPEND _faults "${file}: may not include \"${_header}\" (${_self} may use: ${_uses})")
    endforeach()
endforeach()

if(_faults)
    list(JOIN _faults "\n  " _report)
    message(FATAL_ERROR "Includes across folders that the layering forbids (CONTRIBUTING.md, \"Layout\"):\n  ${_report}")
endif()
