# The layers of the code, lowest first. A layer may use only the layers before it: its library
# links only those (hunt_layer's DEPENDS, checked below), and its files and its tests include
# only their headers (cmake/CheckLayers.cmake, run as a test). apps/ come after every layer.
set(HUNT_LAYERS engine net services kits game content frontend)

# Stops the configuration when `layer` is not a layer or `deps` names one that is not before it.
function(hunt_check_layer_deps layer)
  list(FIND HUNT_LAYERS ${layer} own)
  if(own LESS 0)
    message(FATAL_ERROR "hunt_layer(${layer}): not a layer (layers: ${HUNT_LAYERS})")
  endif()
  list(SUBLIST HUNT_LAYERS 0 ${own} before)
  list(JOIN before ", " allowed)
  if(NOT allowed)
    set(allowed "no other layer")
  endif()
  foreach(dep IN LISTS ARGN)
    if(NOT dep IN_LIST before)
      message(FATAL_ERROR "hunt_layer(${layer}): ${dep} is not a layer before ${layer}; "
                          "${layer} may link ${allowed}")
    endif()
  endforeach()
endfunction()
