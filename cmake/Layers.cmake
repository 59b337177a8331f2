# dz_layer(NAME DEPS...) makes the library dz_NAME from every .cpp file of
# the current folder (and its subfolders), with src/ as include root.
function(dz_layer name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(dz_${name} STATIC ${sources})
    target_include_directories(dz_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(dz_${name} PUBLIC ${ARGN})
  else()
    add_library(dz_${name} INTERFACE)
    target_include_directories(dz_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(dz_${name} INTERFACE ${ARGN})
  endif()
endfunction()
