# The call check: the plug-in's objects pass it (the folders still pending counted, not refused), and a
# planted loop is refused with exactly its two files named, not the files above and below it, and a
# planted call from the lowest layer up into the work modes is refused, the call back down is not, and a
# planted loop across two subfolders of a layer marked ONE_UNIT is refused as a loop of the layer's
# folder, while calls back and forth between two subfolders of another layer are not.
#   cmake -DCHECK=<check_calls.cmake> -DNM=<nm> -DOBJECTS=<the plug-in's objects, separated by |>
#         -DPENDING=<folders still pending, separated by |> -DFIXTURE=<the planted loop's objects>
#         -DUP_FIXTURE=<the planted upward call's objects> -DUNITS_FIXTURE=<the planted loop across
#         subfolders' objects> -P test_calls.cmake
cmake_minimum_required(VERSION 3.16)
set(_loop tests/layers/loop)

function(run_check objects pending out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DOBJECTS=${objects} -DPENDING=${pending} -DSTRIP=${STRIP}
                          -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_in text)
  foreach(expected ${ARGN})
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing in the check's answer: ${expected}\n${text}")
    endif()
  endforeach()
endfunction()

run_check("${OBJECTS}" "${PENDING}" rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "files of one folder of the plug-in reference each other in a loop:\n${text}")
endif()
message(STATUS "the plug-in's folders pass:\n${text}")

run_check("${FIXTURE}" "" rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "the planted loop of ${_loop} was not refused:\n${text}")
endif()
expect_in("${text}" "${_loop}/: 2 files reference each other in a loop"
          "  ${_loop}/ping.cpp -> ${_loop}/pong.cpp (pong(int))"
          "  ${_loop}/pong.cpp -> ${_loop}/ping.cpp (ping(int))"
          "1 folder(s) hold files that reference each other in a loop")
foreach(outside step.cpp serve.cpp)
  string(FIND "${text}" "${outside}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${_loop}/${outside} lies off the loop but is named:\n${text}")
  endif()
endforeach()

# A pending folder's loop is counted, not refused; a pending folder without a loop is refused.
run_check("${FIXTURE}" "${_loop}" rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the loop of the pending ${_loop} was refused:\n${text}")
endif()
expect_in("${text}" "${_loop}/ (pending): 2 files on loops, not refused yet")
run_check("${FIXTURE}" "${_loop}|platform" rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "a pending folder without a loop was not refused:\n${text}")
endif()
expect_in("${text}" "platform/: no loop is left: take it off the folders still pending")
message(STATUS "the planted loop is refused, with its two files named")

# The planted files lie under tests/layers/up/, which is taken off their paths to give their layers.
set(STRIP tests/layers/up/)
run_check("${UP_FIXTURE}" "" rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "the planted upward call was not refused:\n${text}")
endif()
expect_in("${text}" "1 reference(s) point up the layers"
          "  tests/layers/up/ground/low.cpp (ground) -> tests/layers/up/workmode/high.cpp (workmode) (high(int))"
          "a lower layer uses what an upper one defines")
string(FIND "${text}" "base.cpp" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the call down into the lowest layer is named:\n${text}")
endif()
message(STATUS "the planted upward call is refused, the call down is not")

# The planted files lie under tests/layers/units/, taken off their paths as above: app/ is marked ONE_UNIT.
set(STRIP tests/layers/units/)
set(_units tests/layers/units)
run_check("${UNITS_FIXTURE}" "" rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "the planted loop across the subfolders of ${_units}/app was not refused:\n${text}")
endif()
expect_in("${text}" "${_units}/app/: 2 files reference each other in a loop"
          "  ${_units}/app/pages/page.cpp -> ${_units}/app/commands/entry.cpp (entry(int))"
          "  ${_units}/app/commands/entry.cpp -> ${_units}/app/pages/page.cpp (page(int))"
          "1 folder(s) hold files that reference each other in a loop")
foreach(outside part.cpp left.cpp right.cpp)
  string(FIND "${text}" "${outside}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${outside} lies off the loops of a ONE_UNIT layer but is named:\n${text}")
  endif()
endforeach()
message(STATUS "the planted loop across two subfolders of one layer is refused, the calls between two "
               "subfolders of another layer are not")
