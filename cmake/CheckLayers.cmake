# Fails when a file of a layer includes a header of a later layer (an upward include).
#
#   cmake -DROOT=<source tree> -P cmake/CheckLayers.cmake
#
# Checked: every .h/.hpp/.cpp under <layer>/ and tests/<layer>/. An include is upward when its
# path starts with a later layer's folder, with apps/, or with tests/<later layer>/. Every
# upward include is listed as "FILE: LAYER includes HEADER (a later layer: LATER)".

cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers: pass -DROOT=<source tree>")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

set(findings "")
set(checked 0)
foreach(layer IN LISTS HUNT_LAYERS)
  # Everything this layer may not include: the layers after it, and apps/.
  list(FIND HUNT_LAYERS ${layer} own)
  math(EXPR first_later "${own} + 1")
  set(later apps)
  list(LENGTH HUNT_LAYERS layer_count)
  if(first_later LESS layer_count)
    list(SUBLIST HUNT_LAYERS ${first_later} -1 later)
    list(APPEND later apps)
  endif()
  file(GLOB_RECURSE files RELATIVE ${ROOT}
       ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.hpp ${ROOT}/${layer}/*.cpp
       ${ROOT}/tests/${layer}/*.h ${ROOT}/tests/${layer}/*.hpp ${ROOT}/tests/${layer}/*.cpp)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(header ${CMAKE_MATCH_1})
      string(REGEX REPLACE "^tests/" "" target ${header})
      string(REGEX MATCH "^[^/]+" top ${target})
      if(top IN_LIST later)
        list(APPEND findings "${file}: ${layer} includes ${header} (a later layer: ${top})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(findings)
  list(LENGTH findings count)
  list(JOIN findings "\n" text)
  list(JOIN HUNT_LAYERS " < " order)
  message(FATAL_ERROR "${count} upward include(s) (layer order: ${order} < apps):\n${text}")
endif()
message(STATUS "layers: ${checked} files checked, no upward include")
