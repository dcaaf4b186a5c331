# The hardening Debian builds its packages with: what `dpkg-buildflags` gives
# under DEB_BUILD_MAINT_OPTIONS=hardening=+all on Debian 12, for optimised
# builds (the release build the package comes from, and the benchmarks, so
# that they measure what users run). Not for debug or sanitizer builds:
# glibc's _FORTIFY_SOURCE needs the optimiser (and warns without it), and its
# checked functions would stand between the program and the address
# sanitizer's interceptors of the same calls.
#   -D_FORTIFY_SOURCE=2             bounds-checked memcpy, read, printf, ...
#   -fstack-protector-strong        a canary in each function with a local array
#   -Wformat -Werror=format-security  printf(s), s not a literal, is an error
#   -Wl,-z,relro -Wl,-z,now         relocations resolved at start, then read-only
#   position-independent executables, so the programs load at random addresses
#
# Included once, after velmora_options (which every target links) is made.
include_guard(GLOBAL)
include(CheckPIESupported)

set(_velmora_optimised_types Release RelWithDebInfo MinSizeRel)
# The Windows build is no Debian package: its linker knows no -z, and the
# .exe is hardened by what Windows gives every program (ASLR, DEP).
if(CMAKE_BUILD_TYPE IN_LIST _velmora_optimised_types AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize" AND NOT WIN32)
    set(_velmora_hardening_default ON)
else()
    set(_velmora_hardening_default OFF)
endif()
option(VELMORA_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ${_velmora_hardening_default})

if(VELMORA_HARDENING)
    check_pie_supported(LANGUAGES CXX C)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    target_compile_definitions(velmora_options INTERFACE _FORTIFY_SOURCE=2)
    target_compile_options(velmora_options INTERFACE -fstack-protector-strong -Wformat -Werror=format-security)
    target_link_options(velmora_options INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()
