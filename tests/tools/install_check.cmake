# `cmake --install` into a fresh prefix: the installed lumo-eq finds the
# installed library in ../lib, and a copy of the tool with no library near
# it says where it looked.
# -D BUILD_DIR, PREFIX.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE status
                OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file bin/lumo-eq lib/liblumo_eq.so)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${PREFIX}/${file}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LUMO_EQ_LIBRARY ${PREFIX}/bin/lumo-eq info
                OUTPUT_VARIABLE info ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT info MATCHES "library +${PREFIX}/bin/../lib/liblumo_eq.so")
  message(FATAL_ERROR "the installed lumo-eq does not find the installed library (${status}):\n${info}${err}")
endif()
file(MAKE_DIRECTORY ${PREFIX}/alone/bin)
file(COPY ${PREFIX}/bin/lumo-eq DESTINATION ${PREFIX}/alone/bin)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LUMO_EQ_LIBRARY ${PREFIX}/alone/bin/lumo-eq info
                OUTPUT_VARIABLE info ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 1 OR NOT err MATCHES "${PREFIX}/alone/bin/liblumo_eq.so' or '${PREFIX}/alone/bin/../lib/liblumo_eq.so'")
  message(FATAL_ERROR "a lone lumo-eq should name where it looked (${status}):\n${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
