# The layer check: the source tree passes it, and a tree with includes that point up is refused with
# exactly those includes named.
#   cmake -DCHECK=<check_layers.cmake> -DROOT=<source root> -DFIXTURE=<tree with upward includes> -P test_layers.cmake
cmake_minimum_required(VERSION 3.16)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${CHECK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the source tree has includes that point up:\n${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${CHECK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the upward includes of ${FIXTURE} were not refused")
endif()
foreach(expected
        "workmode/Probe.h: #include \"plugin/Corvane.h\": the layer workmode may not include plugin"
        "controller/iface_probe.h: #include \"../plugin/Corvane.h\": the layer controller may not include plugin"
        "app/page.h: #include \"remote/StatusCache.h\": the layer app may not include remote"
        "3 include(s) point up the layers")
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing in the refusal: ${expected}\n${err}")
  endif()
endforeach()
message(STATUS "the source tree passes; the three upward includes are refused")
