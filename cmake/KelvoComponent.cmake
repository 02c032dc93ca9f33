# kelvo_add_component(NAME [DEPS dep...] [PUBLIC_DEPS dep...] [PY_DEPS dep...])
#
# Builds one component folder src/NAME/ into:
#   kelvo_NAME     a static library of src/NAME/**/*.cpp outside python/ (an interface library while the folder has
#                  no such source yet); its dependencies are private, so a component's users do not inherit them;
#   kelvo_NAME_py  the objects of src/NAME/python/*.cpp, linked into the extension module _native;
#   its GoogleTest files tests/native/NAME/**/*.cpp, added to kelvo_native_tests.
# A dependency is another component's folder name (core, backtest, ...) or an imported target (OpenSSL::Crypto,
# tomlplusplus::tomlplusplus, ...). Every component depends on core; core depends on nothing of ours.
# PUBLIC_DEPS are for header-only libraries a component's own headers include (core: nlohmann's json_fwd.hpp).
# PY_DEPS are what the binding folder needs besides kelvo_NAME and the call layer.
# Sources are globbed, so new files need no CMake change; a new component needs one call.
# scripts/check_includes.py (the kelvo_component_includes test) refuses an #include of an undeclared component.

set_property(GLOBAL PROPERTY KELVO_COMPONENTS "")

function(_kelvo_dep_targets out)
  set(result "")
  foreach(dep IN LISTS ARGN)
    if(NOT dep MATCHES "::" AND IS_DIRECTORY "${CMAKE_SOURCE_DIR}/src/${dep}")
      list(APPEND result "kelvo_${dep}")
    else()
      list(APPEND result "${dep}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(kelvo_add_component NAME)
  cmake_parse_arguments(PARSE_ARGV 1 C "" "" "DEPS;PUBLIC_DEPS;PY_DEPS")
  set(dir "${CMAKE_SOURCE_DIR}/src/${NAME}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "kelvo_add_component: no folder src/${NAME}")
  endif()
  set(deps ${C_DEPS})
  if(NOT NAME STREQUAL "core")
    list(PREPEND deps core)
  endif()
  _kelvo_dep_targets(dep_targets ${deps})
  _kelvo_dep_targets(public_targets ${C_PUBLIC_DEPS})
  _kelvo_dep_targets(py_targets ${C_PY_DEPS})

  set(lib "kelvo_${NAME}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "^${dir}/(.*/)?python/")
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${lib} PRIVATE ${dep_targets} PUBLIC ${public_targets})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${lib} INTERFACE ${dep_targets} ${public_targets})
  endif()

  file(GLOB py_sources CONFIGURE_DEPENDS "${dir}/python/*.cpp")
  if(py_sources)
    add_library(${lib}_py OBJECT ${py_sources})
    target_link_libraries(${lib}_py PRIVATE ${lib} ${dep_targets} ${py_targets} kelvo_bind)
    target_link_libraries(_native PRIVATE ${lib}_py ${lib})
  endif()

  if(TARGET kelvo_native_tests)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/native/${NAME}/*.cpp")
    if(tests)
      target_sources(kelvo_native_tests PRIVATE ${tests})
      target_link_libraries(kelvo_native_tests PRIVATE ${lib} ${dep_targets})
    endif()
  endif()

  # For the include check: "name: dep dep ... | py: dep ..." (component names only).
  set(line "${NAME}:")
  foreach(dep IN LISTS deps)
    if(NOT dep MATCHES "::")
      string(APPEND line " ${dep}")
    endif()
  endforeach()
  string(APPEND line " | py:")
  foreach(dep IN LISTS C_PY_DEPS)
    if(NOT dep MATCHES "::")
      string(APPEND line " ${dep}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KELVO_COMPONENTS "${line}")
endfunction()

# After the last kelvo_add_component: the aggregate library kelvo_engine (every component, for the benchmarks and
# the call-layer probe) and the component list the include check reads. A folder under src/ that has no call yet is
# built as a component depending on core alone (with a warning); native tests in a folder that names no component
# link every component.
function(kelvo_finish_components)
  file(GLOB folders LIST_DIRECTORIES true RELATIVE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/src/*")
  get_property(lines GLOBAL PROPERTY KELVO_COMPONENTS)
  foreach(f IN LISTS folders)
    set(declared FALSE)
    foreach(line IN LISTS lines)
      if(line MATCHES "^${f}:")
        set(declared TRUE)
      endif()
    endforeach()
    if(IS_DIRECTORY "${CMAKE_SOURCE_DIR}/src/${f}" AND NOT f STREQUAL "python" AND NOT declared)
      message(WARNING "src/${f}/ has no kelvo_add_component call; built with core as its only dependency. "
                      "Add kelvo_add_component(${f} DEPS ...) to CMakeLists.txt")
      kelvo_add_component(${f})
    endif()
  endforeach()
  get_property(lines GLOBAL PROPERTY KELVO_COMPONENTS)
  set(names "")
  set(text "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ":.*" "" n "${line}")
    list(APPEND names "${n}")
    string(APPEND text "${line}\n")
  endforeach()
  if(TARGET kelvo_native_tests)
    file(GLOB test_folders LIST_DIRECTORIES true RELATIVE "${CMAKE_SOURCE_DIR}/tests/native"
         "${CMAKE_SOURCE_DIR}/tests/native/*")
    foreach(f IN LISTS test_folders)
      if(IS_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/native/${f}" AND NOT f IN_LIST names)
        file(GLOB_RECURSE other_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/native/${f}/*.cpp")
        if(other_tests)
          target_sources(kelvo_native_tests PRIVATE ${other_tests})
          target_link_libraries(kelvo_native_tests PRIVATE kelvo_engine)
        endif()
      endif()
    endforeach()
  endif()
  file(WRITE "${CMAKE_BINARY_DIR}/kelvo_components.txt" "${text}")
  add_library(kelvo_engine INTERFACE)
  foreach(n IN LISTS names)
    target_link_libraries(kelvo_engine INTERFACE kelvo_${n})
  endforeach()
endfunction()
