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
# The desktop window: SDL2 (window, input, audio), libepoxy (OpenGL), Dear ImGui (fonts and 2D
# drawing; Debian's static library carries its SDL2 and OpenGL3 backends), libpng (screenshots).
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# sdl2.pc adds -D_REENTRANT, which glibc no longer needs and which would make every target that
# links the front end differ from the tests' shared precompiled header.
set_property(TARGET PkgConfig::SDL2 PROPERTY INTERFACE_COMPILE_OPTIONS "")
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
find_package(PNG REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)  # with the stb libraries it is built on
if(HUNT_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(HUNT_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Third-party links of each layer, called by hunt_layer() once the layer's target exists.
macro(hunt_link_if_static target)
  get_target_property(_kind ${target} TYPE)
  if(_kind STREQUAL "STATIC_LIBRARY")
    target_link_libraries(${target} PUBLIC ${ARGN})
  else()
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
endmacro()
function(hunt_layer_deps_engine)
  hunt_link_if_static(hunt_engine fmt::fmt spdlog::spdlog SQLite::SQLite3 nlohmann_json::nlohmann_json Threads::Threads)
endfunction()
function(hunt_layer_deps_net)
  # MessagePack is used without Boost: the wire format needs only its core.
  hunt_link_if_static(hunt_net PkgConfig::ENET)
  target_include_directories(hunt_net SYSTEM PRIVATE /usr/include)
  target_compile_definitions(hunt_net PRIVATE MSGPACK_NO_BOOST MSGPACK_DEFAULT_API_VERSION=3)
endfunction()
function(hunt_layer_deps_game)
  hunt_link_if_static(hunt_game PkgConfig::SODIUM)
endfunction()
function(hunt_layer_deps_frontend)
  hunt_link_if_static(hunt_frontend PkgConfig::SDL2 PkgConfig::EPOXY PNG::PNG PkgConfig::IMGUI ${CMAKE_DL_LIBS})
endfunction()
