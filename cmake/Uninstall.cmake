# Removes every file a `cmake --install` recorded in VELMORA_MANIFEST, below
# $DESTDIR when that is set, as the install put them there.
if(NOT VELMORA_MANIFEST OR NOT EXISTS "${VELMORA_MANIFEST}")
    message(FATAL_ERROR "No install manifest '${VELMORA_MANIFEST}': nothing was installed from "
                        "this build folder (or it was installed with another one).")
endif()

file(STRINGS "${VELMORA_MANIFEST}" _velmora_files)
set(_velmora_failed "")
foreach(_file IN LISTS _velmora_files)
    set(_path "$ENV{DESTDIR}${_file}")
    if(IS_SYMLINK "${_path}" OR EXISTS "${_path}")
        message(STATUS "Removing ${_path}")
        file(REMOVE "${_path}")
        if(IS_SYMLINK "${_path}" OR EXISTS "${_path}")
            list(APPEND _velmora_failed "${_path}")
        endif()
    else()
        message(STATUS "Already gone: ${_path}")
    endif()
endforeach()
if(_velmora_failed)
    message(FATAL_ERROR "Could not remove: ${_velmora_failed}")
endif()
