# dz_unity_alone(SOURCES_VAR): the files of the list named in
# DZ_UNITY_ALONE are kept out of unity batches.
function(dz_unity_alone var)
  foreach(f IN LISTS ${var})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
    if(rel IN_LIST DZ_UNITY_ALONE)
      set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# dz_layer(NAME DEPS...) makes the library dz_NAME from every .cpp file of
# the current folder (and its subfolders), with src/ as include root.
function(dz_layer name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    dz_unity_alone(sources)
    add_library(dz_${name} STATIC ${sources})
    target_include_directories(dz_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(dz_${name} PUBLIC ${ARGN})
    if(DZ_PCH)
      target_precompile_headers(dz_${name} PRIVATE ${DZ_PCH_HEADERS})
    endif()
  else()
    add_library(dz_${name} INTERFACE)
    target_include_directories(dz_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(dz_${name} INTERFACE ${ARGN})
  endif()
endfunction()
