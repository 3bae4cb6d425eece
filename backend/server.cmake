# The backend's process around the engine: HTTP interface (api), accounts (store), start-up (app),
# the standalone executable parcelo-backend, the JNI library and backend.jar, and their tests.
# Included at the end of backend/CMakeLists.txt, which defines the engine library parcelo_engine.

set(PARCELO_BACKEND_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PARCELO_BACKEND_OUT ${CMAKE_BINARY_DIR}/backend)

find_package(PkgConfig REQUIRED)
pkg_check_modules(PARCELO_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(PARCELO_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)

file(GLOB PARCELO_SERVER_SOURCES CONFIGURE_DEPENDS
  ${PARCELO_BACKEND_DIR}/src/api/*.cpp
  ${PARCELO_BACKEND_DIR}/src/store/*.cpp
  ${PARCELO_BACKEND_DIR}/src/app/*.cpp)
add_library(parcelo_server STATIC ${PARCELO_SERVER_SOURCES})
target_include_directories(parcelo_server PUBLIC ${PARCELO_BACKEND_DIR}/src)
target_link_libraries(parcelo_server
  PUBLIC parcelo_engine parcelo_common
  PRIVATE fw_platform PkgConfig::PARCELO_HTTPLIB PkgConfig::PARCELO_LIBSECRET SQLite::SQLite3
          OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads)

# Request checks, origin rules, the accounts store and the port files need no engine.
add_executable(api_unit_test
  ${PARCELO_BACKEND_DIR}/tests/api_unit_test.cpp)
target_link_libraries(api_unit_test PRIVATE parcelo_server GTest::gtest_main
  nlohmann_json::nlohmann_json)
parcelo_gtest(api_unit_test PART backend KIND unit)

add_executable(parcelo-backend ${PARCELO_BACKEND_DIR}/src/main.cpp)
target_link_libraries(parcelo-backend PRIVATE parcelo_server)
set_target_properties(parcelo-backend PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PARCELO_BACKEND_OUT})

# --- backend.jar and the native library it loads from its own folder ---
find_package(Java 17 REQUIRED COMPONENTS Development)
include(UseJava)
# Only jni.h is needed (the library is loaded by the JVM, never linked), so it is looked up beside
# the javac in use rather than through FindJNI, which insists on libjawt and libjvm.
get_filename_component(PARCELO_JAVAC_REAL ${Java_JAVAC_EXECUTABLE} REALPATH)
get_filename_component(PARCELO_JDK_HOME ${PARCELO_JAVAC_REAL} DIRECTORY)
get_filename_component(PARCELO_JDK_HOME ${PARCELO_JDK_HOME} DIRECTORY)
find_path(PARCELO_JNI_INCLUDE jni.h HINTS ${PARCELO_JDK_HOME}/include NO_DEFAULT_PATH REQUIRED)
set(JNI_INCLUDE_DIRS ${PARCELO_JNI_INCLUDE} ${PARCELO_JNI_INCLUDE}/linux)

add_library(parcelo_backend_jni SHARED ${PARCELO_BACKEND_DIR}/host/jni_bridge.cpp)
target_include_directories(parcelo_backend_jni PRIVATE ${JNI_INCLUDE_DIRS})
target_link_libraries(parcelo_backend_jni PRIVATE parcelo_server)
set_target_properties(parcelo_backend_jni PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PARCELO_BACKEND_OUT})
if(NOT PARCELO_SANITIZE)
  # A missing symbol shows at build time, not as an UnsatisfiedLinkError when the JVM loads it.
  target_link_options(parcelo_backend_jni PRIVATE -Wl,--no-undefined)
endif()

set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -Xlint:all -Werror)
add_jar(parcelo_backend_jar
  SOURCES ${PARCELO_BACKEND_DIR}/host/java/com/parcelo/backend/Main.java
  ENTRY_POINT com.parcelo.backend.Main
  OUTPUT_NAME backend
  OUTPUT_DIR ${PARCELO_BACKEND_OUT})

set(PARCELO_RESOURCES_DIR ${PARCELO_APP_DIR}/resources)
add_custom_command(
  OUTPUT ${PARCELO_RESOURCES_DIR}/backend.jar ${PARCELO_RESOURCES_DIR}/libparcelo_backend_jni.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PARCELO_RESOURCES_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PARCELO_BACKEND_OUT}/backend.jar
          ${PARCELO_RESOURCES_DIR}/backend.jar
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:parcelo_backend_jni>
          ${PARCELO_RESOURCES_DIR}/libparcelo_backend_jni.so
  DEPENDS parcelo_backend_jar parcelo_backend_jni ${PARCELO_BACKEND_OUT}/backend.jar
  COMMENT "Installing backend.jar and its native library into ${PARCELO_RESOURCES_DIR}")
add_custom_target(parcelo_backend_resources ALL
  DEPENDS ${PARCELO_RESOURCES_DIR}/backend.jar ${PARCELO_RESOURCES_DIR}/libparcelo_backend_jni.so)

# --- tests over HTTP ---

add_executable(api_http_test
  ${PARCELO_BACKEND_DIR}/tests/api_http_test.cpp
  ${PARCELO_BACKEND_DIR}/tests/api_test_support.cpp)
target_link_libraries(api_http_test PRIVATE GTest::gtest_main PkgConfig::PARCELO_HTTPLIB
  nlohmann_json::nlohmann_json parcelo_common Threads::Threads)
target_compile_definitions(api_http_test PRIVATE
  PARCELO_BACKEND_EXE="$<TARGET_FILE:parcelo-backend>"
  PARCELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  PARCELO_RESOURCES_DIR="${PARCELO_RESOURCES_DIR}"
  PARCELO_APP_DIR="${PARCELO_APP_DIR}")
add_dependencies(api_http_test parcelo-backend parcelo_backend_resources)
# One process for the whole suite: it starts one Dovecot and shares it between the cases.
parcelo_test(api_http PART backend KIND integration TIMEOUT 300 COMMAND api_http_test)
