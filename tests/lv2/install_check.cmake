# Installs the bundle into a fresh prefix and has lv2info find it there; the
# PipeWire configuration goes with it.
# -D BUILD_DIR, PREFIX, LV2INFO, LV2_DIR (the install folder below PREFIX),
# DATA_DIR (the data folder below PREFIX).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component lv2 --prefix ${PREFIX}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file lumo_eq.so manifest.ttl lumo_eq.ttl presets.ttl)
  if(NOT EXISTS ${PREFIX}/${LV2_DIR}/lumo_eq.lv2/${file})
    message(FATAL_ERROR "not installed: ${PREFIX}/${LV2_DIR}/lumo_eq.lv2/${file}")
  endif()
endforeach()
if(NOT EXISTS ${PREFIX}/${DATA_DIR}/lumo_eq/pipewire/lumo-eq.conf)
  message(FATAL_ERROR "not installed: ${PREFIX}/${DATA_DIR}/lumo_eq/pipewire/lumo-eq.conf")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LV2_PATH=${PREFIX}/${LV2_DIR} ${LV2INFO} urn:lumo-eq:eq
                OUTPUT_VARIABLE info RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT info MATCHES "Binary: +file://${PREFIX}/${LV2_DIR}/lumo_eq.lv2/lumo_eq.so")
  message(FATAL_ERROR "lv2info does not find the installed bundle (${status}):\n${info}")
endif()
file(REMOVE_RECURSE ${PREFIX})
