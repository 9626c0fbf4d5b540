# Adds every sub-folder of the current folder that has a CMakeLists.txt, so that
# components can be added side by side without touching a shared list.
macro(kr_add_subdirs)
  file(GLOB _kr_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _kr_children)
  foreach(_kr_child IN LISTS _kr_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_kr_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_kr_child}/CMakeLists.txt)
      add_subdirectory(${_kr_child})
    endif()
  endforeach()
endmacro()

# kr_add_gtest(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; its cases are registered one by one with ctest. The shared test main
# (tests/common/KrTestMain.cpp) gives every test process its own HOME, XDG_DATA_HOME and
# XDG_CONFIG_HOME in a fresh temporary folder and the offscreen Qt platform.
function(kr_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kr_test_main GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${ARG_LABEL}"
      TIMEOUT ${ARG_TIMEOUT})
endfunction()
