# Helpers shared by the folder CMakeLists.

set(ORVN_OBJECT_LIBS "" CACHE INTERNAL "")

# orvn_folder(<name> <sources>...): one object library per source folder.
function(orvn_folder name)
  if(NOT ARGN)
    return()
  endif()
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC
    ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE ORVN_BUILDING_LIBRARY=1)
  set(ORVN_OBJECT_LIBS ${ORVN_OBJECT_LIBS} ${name} CACHE INTERNAL "")
endfunction()

# The version script is generated from exports.txt, the one list of the
# names the shipped library exports.
function(orvn_make_libraries)
  set(objs "")
  foreach(lib ${ORVN_OBJECT_LIBS})
    list(APPEND objs $<TARGET_OBJECTS:${lib}>)
  endforeach()

  file(STRINGS ${PROJECT_SOURCE_DIR}/exports.txt lines)
  set(c_names "")
  set(cxx_names "")
  foreach(line ${lines})
    if(line MATCHES "^c (.+)$")
      string(APPEND c_names "    ${CMAKE_MATCH_1};\n")
    elseif(line MATCHES "^c\\+\\+ (.+)$")
      string(APPEND cxx_names "      \"${CMAKE_MATCH_1}\";\n")
    endif()
  endforeach()
  set(map ${PROJECT_BINARY_DIR}/orvn_exports.map)
  set(body "")
  if(cxx_names)
    set(body "${c_names}    extern \"C++\" {\n${cxx_names}    };\n")
  else()
    set(body "${c_names}")
  endif()
  if(body)
    set(body "  global:\n${body}")
  endif()
  file(WRITE ${map}.in "{\n${body}  local: *;\n};\n")
  configure_file(${map}.in ${map} COPYONLY)

  add_library(orvn_core STATIC ${objs})
  target_include_directories(orvn_core PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(orvn_core PUBLIC ${ORVN_LINK_LIBS})

  add_library(orvn_kvfwupg SHARED ${objs})
  # The version is the upgrade library's own, the one its version call gives.
  set_target_properties(orvn_kvfwupg PROPERTIES OUTPUT_NAME orvn_kvfwupg
    VERSION ${ORVN_LIBRARY_VERSION} SOVERSION ${ORVN_LIBRARY_SOVERSION}
    LINK_DEPENDS ${map})
  target_link_options(orvn_kvfwupg PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined)
  target_link_libraries(orvn_kvfwupg PRIVATE ${ORVN_LINK_LIBS})
endfunction()
