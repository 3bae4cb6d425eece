# The command permissions, compiled into the program: the library parcelo_permissions holds every
# JSON file of this folder as a text (parcelo/permission_config.hpp). Linking it into the shell's
# library is what lets build_permissions() find the configuration.
file(GLOB_RECURSE PARCELO_PERMISSION_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.json)
set(PARCELO_PERMISSION_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/permission_config.cpp)
add_custom_command(
  OUTPUT ${PARCELO_PERMISSION_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR} -DOUT=${PARCELO_PERMISSION_SOURCE}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  DEPENDS ${PARCELO_PERMISSION_FILES} ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  COMMENT "Embedding the command permissions"
  VERBATIM)
add_library(parcelo_permissions STATIC ${PARCELO_PERMISSION_SOURCE})
target_include_directories(parcelo_permissions PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
