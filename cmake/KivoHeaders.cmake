# kivo_headers(TARGET [FOLDER folder] [HEADERS header...])
#
# Gives TARGET an include root of its own in the build tree that holds only TARGET's headers,
# under the path the sources spell (<root>/pkg/api/client.h links to cli/pkg/api/client.h),
# and exports that root to TARGET and to whatever links it. A file that includes a header of a
# library it does not link then fails to compile, so the layering is kept by the build.
#
# FOLDER is the headers' folder under cli/ (by default the folder of the calling CMakeLists.txt).
# HEADERS names them; by default TARGET takes every *.h of FOLDER that an earlier call for the
# same folder did not name, so a folder shared by several libraries lists the smaller ones'
# headers and leaves the rest to its main library.
function(kivo_headers target)
  cmake_parse_arguments(H "" "FOLDER" "HEADERS" ${ARGN})
  set(cli ${PROJECT_SOURCE_DIR}/cli)
  if(NOT H_FOLDER)
    file(RELATIVE_PATH H_FOLDER ${cli} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_property(claimed GLOBAL PROPERTY KIVO_HEADERS_OF_${H_FOLDER})
  if(NOT H_HEADERS)
    file(GLOB H_HEADERS CONFIGURE_DEPENDS RELATIVE ${cli}/${H_FOLDER} ${cli}/${H_FOLDER}/*.h)
    if(claimed)
      list(REMOVE_ITEM H_HEADERS ${claimed})
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY KIVO_HEADERS_OF_${H_FOLDER} ${H_HEADERS})

  # Made afresh at every configure, so that a removed header does not linger in the root.
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${H_FOLDER})
  foreach(header ${H_HEADERS})
    if(NOT EXISTS ${cli}/${H_FOLDER}/${header})
      message(FATAL_ERROR "kivo_headers(${target}): no header cli/${H_FOLDER}/${header}")
    endif()
    file(CREATE_LINK ${cli}/${H_FOLDER}/${header} ${root}/${H_FOLDER}/${header} SYMBOLIC)
  endforeach()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL INTERFACE_LIBRARY)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()
