# The layers of the system, from the bottom up, one folder (or a few) a layer: the folder tree is the
# layer picture. A layer's sources may include its own headers and those of the layers it names under
# DEPS, and of theirs, never a header of a layer above: a lower layer is handed an interface instead.
# Headers that no layer owns (the host platform's interface in platform/include, the libraries) may be
# included everywhere. The build makes one library of each layer, with the same dependencies.
# A layer marked ONE_UNIT has its folder grouped into subfolders: for the call check its folder with
# every subfolder is one unit, so that a loop among files of two subfolders is a loop within the layer;
# the files of any other layer's subfolders are checked folder by folder.
set(CORVANE_LAYERS "")
function(corvane_layer name)
  cmake_parse_arguments(_layer "ONE_UNIT" "" "DIRS;DEPS" ${ARGN})
  if(_layer_UNPARSED_ARGUMENTS OR NOT _layer_DIRS)
    message(FATAL_ERROR "corvane_layer(${name}): a layer is named with its folders (DIRS) and the layers below it (DEPS)")
  endif()
  set(CORVANE_LAYERS ${CORVANE_LAYERS} ${name} PARENT_SCOPE)
  set(CORVANE_LAYER_${name}_DIRS "${_layer_DIRS}" PARENT_SCOPE)
  set(CORVANE_LAYER_${name}_DEPS "${_layer_DEPS}" PARENT_SCOPE)
  set(CORVANE_LAYER_${name}_ONE_UNIT ${_layer_ONE_UNIT} PARENT_SCOPE)
endfunction()

# What every layer may use: the logging helper, the work-data block with its run states and stop
# reasons, the work commands, the board paths.
corvane_layer(ground DIRS ground)
# The persistent records and the database facade.
corvane_layer(database DIRS database DEPS ground)
# The module drivers.
corvane_layer(drivers DIRS drivers DEPS ground)
# The work modes: they reach everything above through the WorkModeHost the plug-in hands in.
corvane_layer(workmode DIRS workmode DEPS database drivers)
# The display library.
corvane_layer(utilities DIRS utilities DEPS ground)
# The system services: network managers, sensor, buzzer.
corvane_layer(services DIRS services DEPS utilities)
# The test-data export.
corvane_layer(export DIRS export DEPS database drivers)
# The application interface layer, the logging set-up, the queues and the system utilities.
corvane_layer(controller DIRS controller DEPS workmode services export)
# The display pages and the command entry points, a subfolder a page group.
corvane_layer(app DIRS app DEPS controller ONE_UNIT)
# The remote interfaces: the Modbus server with its register map, and the status-cache publisher.
corvane_layer(remote DIRS remote DEPS app)
# The plug-in: create, the controller Corvane with its threads, and what it hands in to the layers
# below it (CorvaneLinks).
corvane_layer(plugin DIRS plugin DEPS remote)
# The host and instrument stand-in (krv-host): it shares only the board paths with the plug-in.
corvane_layer(platform DIRS platform/host platform/sim DEPS ground)

# The layer of a source path (relative to the source root) and the layer's folder that holds it; both
# empty for a path no layer owns.
function(corvane_layer_and_dir_of path out_layer out_dir)
  foreach(layer ${CORVANE_LAYERS})
    foreach(dir ${CORVANE_LAYER_${layer}_DIRS})
      string(LENGTH "${dir}/" n)
      string(SUBSTRING "${path}" 0 ${n} head)
      if(head STREQUAL "${dir}/")
        set(${out_layer} ${layer} PARENT_SCOPE)
        set(${out_dir} "${dir}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out_layer} "" PARENT_SCOPE)
  set(${out_dir} "" PARENT_SCOPE)
endfunction()

# The layer of a source path (relative to the source root); empty for a path no layer owns.
function(corvane_layer_of path out)
  corvane_layer_and_dir_of("${path}" layer dir)
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# The folder that a source path (relative to the source root) counts in for the call check: the folder
# of a ONE_UNIT layer that holds it; empty when the path's own folder counts.
function(corvane_call_unit_of path out)
  corvane_layer_and_dir_of("${path}" layer dir)
  if(layer AND CORVANE_LAYER_${layer}_ONE_UNIT)
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The layers whose headers a layer may include: itself and every layer below it along DEPS.
function(corvane_layer_reach layer out)
  set(reach ${layer})
  set(todo ${CORVANE_LAYER_${layer}_DEPS})
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND todo ${CORVANE_LAYER_${next}_DEPS})
    endif()
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()
