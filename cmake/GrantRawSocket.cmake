# Install-time step: gives VELMORA_CAP_FILE cap_net_raw+ep. Never fails the
# install; when the capability cannot be granted it says how to do it by hand.
set(_velmora_grant "setcap cap_net_raw+ep '${VELMORA_CAP_FILE}'")

execute_process(COMMAND id -u OUTPUT_VARIABLE _velmora_uid OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _velmora_id_result)
if(NOT _velmora_id_result EQUAL 0 OR NOT _velmora_uid STREQUAL "0")
    message(STATUS "Not installing as root, so ${VELMORA_CAP_FILE} keeps no raw-socket "
                   "capability; to let normal users sweep, run as root: ${_velmora_grant}")
    return()
endif()

find_program(_velmora_setcap setcap PATHS /usr/sbin /sbin NO_CACHE)
if(NOT _velmora_setcap)
    message(WARNING "setcap was not found, so ${VELMORA_CAP_FILE} cannot send ICMP as a normal "
                    "user. Install it (Debian: apt-get install libcap2-bin) and run as root: "
                    "${_velmora_grant}")
    return()
endif()

execute_process(COMMAND "${_velmora_setcap}" cap_net_raw+ep "${VELMORA_CAP_FILE}"
                RESULT_VARIABLE _velmora_setcap_result ERROR_VARIABLE _velmora_setcap_error)
if(_velmora_setcap_result EQUAL 0)
    message(STATUS "Granted cap_net_raw+ep: ${VELMORA_CAP_FILE}")
else()
    message(WARNING "setcap failed on ${VELMORA_CAP_FILE} (${_velmora_setcap_error}); the file "
                    "system may not keep capabilities. Run as root where it does: ${_velmora_grant}")
endif()
