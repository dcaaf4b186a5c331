# Runs cmake/CheckLayering.cmake over every C++ file before anything is
# compiled, so an include across folders that CONTRIBUTING.md's table forbids
# fails the build instead of waiting for a reviewer.
file(GLOB_RECURSE _velmora_layered_sources CONFIGURE_DEPENDS
    LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h
    ${PROJECT_SOURCE_DIR}/app-windows/*.cpp ${PROJECT_SOURCE_DIR}/app-windows/*.h
    ${PROJECT_SOURCE_DIR}/sweep/*.cpp ${PROJECT_SOURCE_DIR}/sweep/*.h
    ${PROJECT_SOURCE_DIR}/probe/*.cpp ${PROJECT_SOURCE_DIR}/probe/*.h
    ${PROJECT_SOURCE_DIR}/sheet/*.cpp ${PROJECT_SOURCE_DIR}/sheet/*.h
    ${PROJECT_SOURCE_DIR}/xlsx/*.cpp ${PROJECT_SOURCE_DIR}/xlsx/*.h
    ${PROJECT_SOURCE_DIR}/cli/*.cpp ${PROJECT_SOURCE_DIR}/cli/*.h
    ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/platform/*.h
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
    ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h)
list(FILTER _velmora_layered_sources EXCLUDE REGEX "/node_modules/")
list(TRANSFORM _velmora_layered_sources PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE _velmora_layered_paths)

set(_velmora_layering_stamp ${PROJECT_BINARY_DIR}/layering.checked)
add_custom_command(OUTPUT ${_velmora_layering_stamp}
    COMMAND ${CMAKE_COMMAND} -DVELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            "-DVELMORA_FILES=${_velmora_layered_sources}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${_velmora_layering_stamp}
    DEPENDS ${_velmora_layered_paths} ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
    COMMENT "Checking who includes whom"
    VERBATIM)
add_custom_target(velmora_layering ALL DEPENDS ${_velmora_layering_stamp})
# Every target links velmora_options, so hanging the check on it puts the
# check before every compile.
add_dependencies(velmora_options velmora_layering)
