# One library of each layer of cmake/LayerTable.cmake, with the dependencies the table declares, and
# the check that refuses an include pointing up, run by the build before any layer is compiled.
include(${CMAKE_CURRENT_LIST_DIR}/LayerTable.cmake)

# The check reruns when a source or header of a layer changes (or one is added).
set(_layer_files "")
foreach(layer ${CORVANE_LAYERS})
  foreach(dir ${CORVANE_LAYER_${layer}_DIRS})
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h ${CMAKE_SOURCE_DIR}/${dir}/*.hpp
         ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND _layer_files ${_found})
  endforeach()
endforeach()
set(_layer_stamp ${CMAKE_BINARY_DIR}/layers.checked)
add_custom_command(
  OUTPUT ${_layer_stamp}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DSTAMP=${_layer_stamp} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  DEPENDS ${_layer_files} ${CMAKE_CURRENT_LIST_DIR}/LayerTable.cmake ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  COMMENT "Layers: no include points up"
  VERBATIM)
add_custom_target(corvane_layer_check DEPENDS ${_layer_stamp})

# The plug-in's layers (the stand-in is built by platform/). Each source belongs to the layer that
# owns its path.
set(CORVANE_PLUGIN_LAYERS ${CORVANE_LAYERS})
list(REMOVE_ITEM CORVANE_PLUGIN_LAYERS platform)
foreach(layer ${CORVANE_PLUGIN_LAYERS})
  set(_src_${layer} "")
endforeach()
foreach(file ${_layer_files})
  if(file MATCHES "\\.(cpp|cc)$")
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${file})
    corvane_layer_of(${_rel} _owner)
    if(_owner IN_LIST CORVANE_PLUGIN_LAYERS)
      list(APPEND _src_${_owner} ${file})
    endif()
  endif()
endforeach()

set(CORVANE_LAYER_OBJECTS "")
foreach(layer ${CORVANE_PLUGIN_LAYERS})
  add_library(corvane_${layer} OBJECT ${_src_${layer}})
  set_target_properties(corvane_${layer} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(corvane_${layer} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include)
  target_link_libraries(corvane_${layer} PUBLIC corvane_deps)
  foreach(dep ${CORVANE_LAYER_${layer}_DEPS})
    target_link_libraries(corvane_${layer} PUBLIC corvane_${dep})
  endforeach()
  add_dependencies(corvane_${layer} corvane_layer_check)
  list(APPEND CORVANE_LAYER_OBJECTS $<TARGET_OBJECTS:corvane_${layer}>)
endforeach()

# What the code of any layer is compiled with, for the programs built on the whole system (tests,
# benchmarks).
add_library(corvane_objs INTERFACE)
target_include_directories(corvane_objs INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include)
target_link_libraries(corvane_objs INTERFACE corvane_deps)

# The folders whose files would still reference each other in a loop while the loops are being broken:
# the call check counts their loops without refusing them, and refuses a folder here that has none
# left. None is left.
set(CORVANE_CALL_LOOPS_PENDING "")

# The checks as tests. Includes: the tree passes, and a planted tree with upward includes is refused.
# Calls: the files of each folder of the plug-in's layers reference each other one way and no reference
# points up the layers; a planted loop, a planted loop across two subfolders of a ONE_UNIT layer and a
# planted upward call (sources built beside the plug-in, never into it) are refused.
function(corvane_layer_tests)
  add_test(NAME Layers.AnUpwardIncludeIsRefused
           COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake -DROOT=${CMAKE_SOURCE_DIR}
                   -DFIXTURE=${CMAKE_SOURCE_DIR}/tests/layers/upward -P ${CMAKE_SOURCE_DIR}/cmake/test_layers.cmake)
  add_library(layers_loop_fixture OBJECT
              tests/layers/loop/ping.cpp tests/layers/loop/pong.cpp tests/layers/loop/step.cpp
              tests/layers/loop/serve.cpp)
  add_library(layers_up_fixture OBJECT
              tests/layers/up/ground/low.cpp tests/layers/up/ground/base.cpp tests/layers/up/workmode/high.cpp)
  add_library(layers_units_fixture OBJECT
              tests/layers/units/app/pages/page.cpp tests/layers/units/app/commands/entry.cpp
              tests/layers/units/app/common/part.cpp tests/layers/units/drivers/left/left.cpp
              tests/layers/units/drivers/right/right.cpp)
  add_test(NAME Layers.CallsWithinAFolderRunOneWay
           COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_calls.cmake -DNM=${CMAKE_NM}
                   "-DOBJECTS=$<JOIN:${CORVANE_LAYER_OBJECTS},|>"
                   "-DPENDING=$<JOIN:${CORVANE_CALL_LOOPS_PENDING},|>"
                   "-DFIXTURE=$<JOIN:$<TARGET_OBJECTS:layers_loop_fixture>,|>"
                   "-DUP_FIXTURE=$<JOIN:$<TARGET_OBJECTS:layers_up_fixture>,|>"
                   "-DUNITS_FIXTURE=$<JOIN:$<TARGET_OBJECTS:layers_units_fixture>,|>"
                   -P ${CMAKE_SOURCE_DIR}/cmake/test_calls.cmake)
endfunction()
