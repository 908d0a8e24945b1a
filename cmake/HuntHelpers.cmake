# Shared build settings and the helpers that turn the folder layout into targets.

include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

add_library(hunt_options INTERFACE)
target_compile_options(hunt_options INTERFACE -Wall -Wextra -Wpedantic)
if(HUNT_WERROR)
  target_compile_options(hunt_options INTERFACE -Werror)
endif()
if(HUNT_SANITIZE)
  target_compile_options(hunt_options INTERFACE -fsanitize=${HUNT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(hunt_options INTERFACE -fsanitize=${HUNT_SANITIZE})
endif()
target_include_directories(hunt_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(hunt_options INTERFACE
  HUNT_VERSION="${PROJECT_VERSION}"
  HUNT_SOURCE_ASSETS_DIR="${PROJECT_SOURCE_DIR}/assets")

# hunt_layer(NAME [DEPENDS layer...]) builds every .cpp under NAME/ into the static library
# hunt_NAME_archive, linked whole through the target hunt_NAME: component types register
# themselves with the type table from static initialisers, so every object file of a layer must
# reach the program even when nothing refers to it. Link layers by their hunt_NAME targets
# only. Each layer links only the layers it names, all of them before it
# (cmake/Layers.cmake).
function(hunt_layer name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  hunt_check_layer_deps(${name} ${ARG_DEPENDS})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  if(sources)
    add_library(hunt_${name}_archive STATIC ${sources})
    target_link_libraries(hunt_${name}_archive PUBLIC hunt_options)
    foreach(dep ${ARG_DEPENDS})
      target_link_libraries(hunt_${name}_archive PUBLIC hunt_${dep})
    endforeach()
    add_library(hunt_${name} INTERFACE)
    target_link_libraries(hunt_${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,hunt_${name}_archive>")
  else()
    add_library(hunt_${name} INTERFACE)
    target_link_libraries(hunt_${name} INTERFACE hunt_options)
    foreach(dep ${ARG_DEPENDS})
      target_link_libraries(hunt_${name} INTERFACE hunt_${dep})
    endforeach()
  endif()
  if(COMMAND hunt_layer_deps_${name})
    cmake_language(CALL hunt_layer_deps_${name})
  endif()
endfunction()

# hunt_tests(LAYER) turns every folder of tests/LAYER/ (and the files directly in it) into a
# test executable test_LAYER_FOLDER, each test labelled with the layer.
function(hunt_tests layer)
  set(root ${CMAKE_CURRENT_SOURCE_DIR}/${layer})
  file(GLOB entries LIST_DIRECTORIES true ${root}/*)
  file(GLOB top_files CONFIGURE_DEPENDS ${root}/*.cpp)
  set(groups "")
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      get_filename_component(sub ${entry} NAME)
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${entry}/*.cpp)
      if(files)
        hunt_test_executable(test_${layer}_${sub} ${layer} ${files})
      endif()
    endif()
  endforeach()
  if(top_files)
    hunt_test_executable(test_${layer} ${layer} ${top_files})
  endif()
endfunction()

function(hunt_test_executable target layer)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE hunt_${layer} hunt_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM hunt_testsupport)
  add_dependencies(hunt_all_tests ${target})
  if(layer STREQUAL "apps")
    add_dependencies(${target} ${HUNT_APPS})  # the tests run them
  endif()
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${layer}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
endfunction()
