# The call gate and the file scope (with the UTF-8 checks it shares with the core), with the
# build step that resolves config/'s capability into the constant grant table. Included by
# the top-level CMakeLists.txt.

set(VELKORA_PERMISSIONS_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
find_package(nlohmann_json 3 REQUIRED)

add_executable(resolve_permissions ${VELKORA_PERMISSIONS_ROOT}/src/tools/resolve_permissions.cc)
target_compile_features(resolve_permissions PRIVATE cxx_std_20)
target_compile_options(resolve_permissions PRIVATE -Wall -Wextra)
target_link_libraries(resolve_permissions PRIVATE nlohmann_json::nlohmann_json)

file(GLOB VELKORA_PERMISSION_CATALOGUES CONFIGURE_DEPENDS ${VELKORA_PERMISSIONS_ROOT}/config/permissions/*.json)
set(VELKORA_GRANTED_COMMANDS ${VELKORA_PERMISSIONS_ROOT}/src/tools/granted_commands.txt)
set(VELKORA_PERMISSION_TABLE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/permission_table.cc)
add_custom_command(
  OUTPUT ${VELKORA_PERMISSION_TABLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND resolve_permissions ${VELKORA_PERMISSIONS_ROOT}/config ${VELKORA_GRANTED_COMMANDS}
          ${VELKORA_PERMISSION_TABLE_SOURCE}
  DEPENDS resolve_permissions ${VELKORA_PERMISSION_CATALOGUES}
          ${VELKORA_PERMISSIONS_ROOT}/config/capabilities/main-capability.json ${VELKORA_GRANTED_COMMANDS}
  COMMENT "Resolving main-capability into the permission table"
  VERBATIM)

add_library(velkora_permissions STATIC
  ${VELKORA_PERMISSIONS_ROOT}/src/core/permissions.cc
  ${VELKORA_PERMISSIONS_ROOT}/src/core/file_scope.cc
  ${VELKORA_PERMISSIONS_ROOT}/src/core/utf8.cc
  ${VELKORA_PERMISSION_TABLE_SOURCE})
target_include_directories(velkora_permissions PUBLIC ${VELKORA_PERMISSIONS_ROOT}/src)
target_compile_features(velkora_permissions PUBLIC cxx_std_20)
target_compile_options(velkora_permissions PRIVATE -Wall -Wextra)

find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()
add_executable(permissions_test
  ${VELKORA_PERMISSIONS_ROOT}/src/core/permissions_test.cc
  ${VELKORA_PERMISSIONS_ROOT}/src/core/file_scope_test.cc)
target_compile_options(permissions_test PRIVATE -Wall -Wextra)
target_compile_definitions(permissions_test PRIVATE VELKORA_GRANTED_COMMANDS="${VELKORA_GRANTED_COMMANDS}")
target_link_libraries(permissions_test PRIVATE velkora_permissions GTest::gtest_main)
gtest_discover_tests(permissions_test)
