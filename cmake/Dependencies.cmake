# Every library comes from a Debian -dev package that scripts/setup installs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json REQUIRED)
# MessagePack is header-only; its CMake package drags in Boost, which the core does not need.
find_path(MSGPACK_INCLUDE_DIR msgpack.hpp REQUIRED)
find_package(CLI11 REQUIRED)
find_package(tomlplusplus REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
# Recordings of a match are compressed with zstd.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(SDL2 REQUIRED)
# The desktop window: SDL2 (window, input, sound), libepoxy (OpenGL), Dear ImGui (fonts and 2D
# drawing; Debian's static library carries its SDL2 and OpenGL3 backends and is built on the
# stb libraries), libpng (screenshots).
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
find_package(PNG REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# Recast/Detour (librecast-dev) ships neither a CMake package nor a pkg-config file.
find_path(RECAST_INCLUDE_DIR Recast.h PATH_SUFFIXES recastnavigation REQUIRED)
find_library(RECAST_LIBRARY Recast REQUIRED)
find_library(DETOUR_LIBRARY Detour REQUIRED)
find_library(DETOUR_CROWD_LIBRARY DetourCrowd REQUIRED)
if(HUNT_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(HUNT_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Third-party links of each layer, called by hunt_layer() once the layer's target exists: to the
# layer's archive when it has sources, else to its interface target.
macro(hunt_link_if_static target)
  if(TARGET ${target}_archive)
    target_link_libraries(${target}_archive PUBLIC ${ARGN})
  else()
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
endmacro()
function(hunt_layer_deps_engine)
  hunt_link_if_static(hunt_engine fmt::fmt spdlog::spdlog SQLite::SQLite3 nlohmann_json::nlohmann_json Threads::Threads)
endfunction()
function(hunt_layer_deps_net)
  # MessagePack is used without Boost: the wire format needs only its core.
  hunt_link_if_static(hunt_net PkgConfig::ENET PkgConfig::SODIUM)
  # hiredis only inside net/cluster/RedisDirectory.cpp, and only its library: its pkg-config
  # flags define _FILE_OFFSET_BITS, which would differ from the precompiled test header.
  target_link_libraries(hunt_net_archive PRIVATE ${HIREDIS_LINK_LIBRARIES})
  target_include_directories(hunt_net_archive SYSTEM PRIVATE /usr/include)
  target_compile_definitions(hunt_net_archive PRIVATE MSGPACK_NO_BOOST MSGPACK_DEFAULT_API_VERSION=3)
endfunction()
function(hunt_layer_deps_services)
  # httplib (remote configuration, analytics upload), Opus and SDL (voice) stay inside the
  # services' .cpp files: none of their headers is included by a services header.
  hunt_link_if_static(hunt_services PkgConfig::HTTPLIB PkgConfig::OPUS SDL2::SDL2)
endfunction()
function(hunt_layer_deps_kits)
  # The navigation headers stay private to the kits: no public kit header includes them.
  hunt_link_if_static(hunt_kits ${DETOUR_CROWD_LIBRARY} ${DETOUR_LIBRARY} ${RECAST_LIBRARY})
  target_include_directories(hunt_kits_archive SYSTEM PRIVATE ${RECAST_INCLUDE_DIR})
endfunction()
function(hunt_layer_deps_game)
  hunt_link_if_static(hunt_game PkgConfig::SODIUM)
endfunction()
function(hunt_layer_deps_frontend)
  # zstd and MessagePack stay inside frontend/replay/RecordingFile.cpp and RecordingWriter.cpp.
  hunt_link_if_static(hunt_frontend SDL2::SDL2 PkgConfig::EPOXY PNG::PNG PkgConfig::IMGUI ${CMAKE_DL_LIBS} CLI11::CLI11
                      PkgConfig::ZSTD)
endfunction()
