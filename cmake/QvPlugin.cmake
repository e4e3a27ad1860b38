# qv_add_plugin(<Name> <family-dir> [KEYBUS] <sources...> [LINK <libraries...>])
# Adds the deliverable QV-<Name>.so: one exported symbol, static C++ runtime,
# placed in the dist directory and recorded in the deliverable list that the
# test suites read. KEYBUS links the key bus, mapped while the library is loaded.
if(NOT QV_DIST_DIR)
  set(QV_DIST_DIR "${CMAKE_BINARY_DIR}/dist")
endif()

function(qv_link_as_plugin target)
  target_link_options(${target} PRIVATE
    -static-libstdc++ -static-libgcc
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin.map
    -Wl,--gc-sections -Wl,-z,relro,-z,now)
  if(NOT QV_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  if(QV_TARGET_ARCH STREQUAL "aarch64")
    # Loadable on kernels with 4, 16 and 64 KB pages.
    target_link_options(${target} PRIVATE -Wl,-z,max-page-size=65536)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin.map)
endfunction()

function(qv_add_plugin name family)
  cmake_parse_arguments(PARSE_ARGV 2 arg "KEYBUS" "" "LINK")
  set(target "QV-${name}")
  add_library(${target} MODULE ${arg_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/framework/kiv/entry.cpp)
  target_link_libraries(${target} PRIVATE ${arg_LINK} kiv)
  if(arg_KEYBUS)
    target_link_libraries(${target} PRIVATE keybus)
  endif()
  qv_link_as_plugin(${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${target}"
    LIBRARY_OUTPUT_DIRECTORY "${QV_DIST_DIR}")
  set_property(GLOBAL APPEND PROPERTY QV_DELIVERABLES "${target}")
endfunction()

# A plug-in library used only by tests; same link rules, kept out of dist.
function(qv_add_test_plugin name)
  add_library(${name} MODULE ${ARGN} ${PROJECT_SOURCE_DIR}/framework/kiv/entry.cpp)
  target_link_libraries(${name} PRIVATE kiv)
  qv_link_as_plugin(${name})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/test-plugins")
endfunction()

# Writes <build>/deliverables.txt: one "name path" line per deliverable.
function(qv_write_deliverable_list)
  get_property(list GLOBAL PROPERTY QV_DELIVERABLES)
  set(content "")
  foreach(target IN LISTS list)
    string(APPEND content "${target} $<TARGET_FILE:${target}>\n")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/deliverables.txt" CONTENT "${content}")
endfunction()
