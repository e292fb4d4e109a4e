# A preset bundle written by `lumo-eq fit --write-preset`, checked by the LV2
# tools: lv2_validate finds no error or warning in it (with the plugin's
# description beside it), and lv2info, with the folder on LV2_PATH, lists
# the preset for the plugin among the shipped ones (whose names have no capital P).
# -D TOOL=... LIBRARY=... TARGET=... WORK=... BUNDLE=... LV2_VALIDATE=... LV2INFO=...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${TOOL} fit ${TARGET} --round --write-preset "Checked Preset" --preset-dir ${WORK}
                        --library ${LIBRARY} --quiet
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lumo-eq fit --write-preset failed: ${rc}")
endif()
set(preset ${WORK}/lumo-eq-checked-preset.preset.lv2)
execute_process(COMMAND ${LV2_VALIDATE} ${preset}/manifest.ttl ${preset}/checked-preset.ttl
                        ${BUNDLE}/manifest.ttl ${BUNDLE}/lumo_eq.ttl ${BUNDLE}/presets.ttl
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# The preset applies to every variant of the plugin; the bundle describes both.
set(report "${out}${err}")
if(NOT rc EQUAL 0 OR "${report}" MATCHES "(^|\n)(error|warning):")
  message(FATAL_ERROR "lv2_validate: ${rc}\n${out}${err}")
endif()
get_filename_component(plugin_dir ${BUNDLE} DIRECTORY)
set(ENV{LV2_PATH} "${WORK}:${plugin_dir}")
foreach(uri urn:lumo-eq:eq urn:lumo-eq:eq-mono)
  execute_process(COMMAND ${LV2INFO} ${uri} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "Presets:[^P]*\n[ \t]*Checked Preset\n")
    message(FATAL_ERROR "lv2info does not list the preset for ${uri}: ${rc}\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
