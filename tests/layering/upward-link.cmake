cmake_minimum_required(VERSION 3.25)
# A layer that asks to link a later one: the configuration must stop.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Layers.cmake)
hunt_check_layer_deps(engine net)
message(STATUS "engine was allowed to link net")
