# The install tree's resources folder beside the executable: resources/jdk is a link to the
# system's Java runtime, so resources/jdk/bin/java runs the backend as the shell starts it.
# backend.jar and its native library are put into resources/ by the backend's own build
# (backend/server.cmake, target parcelo_backend_resources).
set(PARCELO_RESOURCES_DIR ${PARCELO_APP_DIR}/resources)

find_program(PARCELO_SYSTEM_JAVA java)
if(PARCELO_SYSTEM_JAVA)
  # /usr/bin/java -> /etc/alternatives/java -> /usr/lib/jvm/<runtime>/bin/java
  file(REAL_PATH ${PARCELO_SYSTEM_JAVA} parcelo_java_real)
  get_filename_component(parcelo_java_bin ${parcelo_java_real} DIRECTORY)
  get_filename_component(PARCELO_JAVA_HOME ${parcelo_java_bin} DIRECTORY)
  set(parcelo_jdk_link ${PARCELO_RESOURCES_DIR}/jdk)
  # The stamp lives in the install tree, so a removed tree is made again.
  set(parcelo_jdk_stamp ${PARCELO_RESOURCES_DIR}/.jdk.stamp)
  # Replaces whatever stands at the link's place; a link is removed as a link, never followed.
  set(parcelo_jdk_script ${CMAKE_CURRENT_BINARY_DIR}/link_jdk.cmake)
  file(CONFIGURE OUTPUT ${parcelo_jdk_script} CONTENT [=[
if(IS_SYMLINK "${LINK}")
  file(REMOVE "${LINK}")
elseif(EXISTS "${LINK}")
  file(REMOVE_RECURSE "${LINK}")
endif()
get_filename_component(parent "${LINK}" DIRECTORY)
file(MAKE_DIRECTORY "${parent}")
file(CREATE_LINK "${TARGET}" "${LINK}" SYMBOLIC)
file(TOUCH "${STAMP}")
]=] @ONLY)
  add_custom_command(
    OUTPUT ${parcelo_jdk_stamp}
    COMMAND ${CMAKE_COMMAND} -DLINK=${parcelo_jdk_link} -DTARGET=${PARCELO_JAVA_HOME}
            -DSTAMP=${parcelo_jdk_stamp} -P ${parcelo_jdk_script}
    DEPENDS ${parcelo_jdk_script}
    COMMENT "Linking ${parcelo_jdk_link} to the Java runtime in ${PARCELO_JAVA_HOME}"
    VERBATIM)
  add_custom_target(parcelo_resources_jdk ALL DEPENDS ${parcelo_jdk_stamp})
  add_dependencies(NorlumeParcelo parcelo_resources_jdk)
else()
  message(WARNING "No java on PATH: ${PARCELO_RESOURCES_DIR}/jdk is not made, the backend "
                  "will not start from the install tree")
endif()
