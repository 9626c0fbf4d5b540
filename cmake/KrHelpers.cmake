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
  # The bound only catches a case that hangs: a window case that needs a few seconds of processor
  # time takes minutes on a machine loaded far past its cores.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${ARG_LABEL}"
      TIMEOUT ${ARG_TIMEOUT})
endfunction()

# kr_use_common_pch(<target>): the target's sources start from the one shared precompiled header of
# Qt, GoogleTest and standard headers (targets that build with Qt only).
function(kr_use_common_pch target)
  if(TARGET kr_common_pch)
    target_precompile_headers(${target} REUSE_FROM kr_common_pch)
  endif()
endfunction()

# True in <out> when <target> builds with Qt: it links a Qt module, directly or through one of the
# project's own libraries.
function(_kr_links_qt target out)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  set(_found FALSE)
  if(_libs)
    foreach(_lib IN LISTS _libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _lib "${_lib}")
      if(_lib MATCHES "^Qt6::")
        set(_found TRUE)
        break()
      endif()
      if(TARGET ${_lib} AND NOT _lib MATCHES "::")
        get_target_property(_imported ${_lib} IMPORTED)
        if(NOT _imported)
          _kr_links_qt(${_lib} _sub)
          if(_sub)
            set(_found TRUE)
            break()
          endif()
        endif()
      endif()
    endforeach()
  endif()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# kr_use_common_pch_below(<dir>...): every compiled target defined under these folders that builds
# with Qt starts from the shared precompiled header.
function(kr_use_common_pch_below)
  if(NOT TARGET kr_common_pch)
    return()
  endif()
  foreach(_dir IN LISTS ARGN)
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
         AND NOT _t STREQUAL "kr_common_pch")
        _kr_links_qt(${_t} _qt)
        if(_qt)
          kr_use_common_pch(${_t})
          if(_type STREQUAL "STATIC_LIBRARY")
            set_target_properties(${_t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
          endif()
        endif()
      endif()
    endforeach()
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    if(_subdirs)
      kr_use_common_pch_below(${_subdirs})
    endif()
  endforeach()
endfunction()
