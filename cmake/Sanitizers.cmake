# Instrumented builds for CI (scripts/ci/*.sh). -DCORVANE_SANITIZE=address,undefined or
# -DCORVANE_SANITIZE=thread builds every target of the tree (plug-in, krv-host, tests) with those
# sanitizers, so that a report in a child krv-host shows as well as one in a test program.
# -DCORVANE_FUZZ=ON (clang only) also adds the libFuzzer targets of fuzz/ and the coverage
# instrumentation they need to every source, so one build serves the suite and the fuzzers.
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread); empty for none")
option(CORVANE_FUZZ "Build the libFuzzer targets of fuzz/ (clang only)" OFF)

set(_corvane_sanitize ${CORVANE_SANITIZE})
if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVANE_FUZZ needs clang (e.g. CXX=clang++-14)")
  endif()
  if(_corvane_sanitize)
    set(_corvane_sanitize "fuzzer-no-link,${_corvane_sanitize}")
  else()
    set(_corvane_sanitize "fuzzer-no-link")
  endif()
endif()

if(_corvane_sanitize)
  # -O1 keeps the instrumented build and its run fast enough while the stacks stay readable.
  add_compile_options(-fsanitize=${_corvane_sanitize} -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=${_corvane_sanitize})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ warns of uninitialised members inside its own library headers once the sanitizers are on
    # (a known false positive of the instrumented code).
    add_compile_options(-Wno-maybe-uninitialized)
    if(_corvane_sanitize MATCHES "thread")
      # ThreadSanitizer does not model std::atomic_thread_fence, which Boost.Asio's headers use; g++
      # says so at every use. Ordering that rested on such a fence alone would show as a report.
      add_compile_options(-Wno-tsan)
    endif()
  endif()
  message(STATUS "Sanitizers: ${_corvane_sanitize}")
endif()

# ThreadSanitizer sees only the code it instruments. spdlog's compiled library hands out the default
# logger as a shared pointer whose count it changes unseen, so the last release looks like a race with
# the logger's destruction; the thread build therefore compiles spdlog from its headers into the code.
if(_corvane_sanitize MATCHES "thread")
  get_target_property(_deps corvane_deps INTERFACE_LINK_LIBRARIES)
  list(TRANSFORM _deps REPLACE "^spdlog::spdlog$" "spdlog::spdlog_header_only")
  set_target_properties(corvane_deps PROPERTIES INTERFACE_LINK_LIBRARIES "${_deps}")
endif()

# What a sanitizer job builds, as one target ci_suite: krv-host, the plug-in, every test program, the
# call check's fixtures and, with CORVANE_FUZZ, the fuzz targets. Naming them all in one parallel make call would not do: each
# named target is made by a make of its own, and two of them build a shared program at once.
function(_corvane_ci_suite)
  get_property(_tests DIRECTORY ${CMAKE_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER _tests INCLUDE REGEX "^test_")
  add_custom_target(ci_suite)
  add_dependencies(ci_suite krv-host corvane ${_tests})
  # The call check's planted trees (layers_*_fixture), read by its test.
  get_property(_fixtures DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER _fixtures INCLUDE REGEX "^layers_.*_fixture$")
  if(_fixtures)
    add_dependencies(ci_suite ${_fixtures})
  endif()
  if(TARGET fuzz_all)
    add_dependencies(ci_suite fuzz_all)
  endif()
endfunction()
if(_corvane_sanitize)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _corvane_ci_suite)
endif()
