# libFuzzer targets for the host's platform-free core: the asset store's request mapping,
# the channel's message parsing with the call path behind it, and the argument checks of
# save_qr_state. Needs clang; scripts/fuzz.sh builds and runs them.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzzing build needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

set(VELKORA_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
include(${VELKORA_ROOT}/cmake/permissions.cmake)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELKORA_FUZZ_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
find_package(simdjson REQUIRED)

# Every sanitizer report ends the run, so the fuzzer counts it as a crash.
set(VELKORA_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1)
target_compile_options(velkora_permissions PRIVATE ${VELKORA_SANITIZE} -fsanitize=fuzzer-no-link)

include(${VELKORA_ROOT}/cmake/core_sources.cmake)
add_library(velkora_fuzz_core STATIC ${VELKORA_CORE_SOURCES})
target_include_directories(velkora_fuzz_core PUBLIC ${VELKORA_ROOT}/src)
target_compile_options(velkora_fuzz_core PRIVATE ${VELKORA_SANITIZE} -fsanitize=fuzzer-no-link)
target_link_libraries(velkora_fuzz_core PUBLIC velkora_permissions nlohmann_json::nlohmann_json simdjson::simdjson
                      PkgConfig::VELKORA_FUZZ_BROTLI)

set(VELKORA_FUZZ_TARGETS asset_request call_message save_state_args)
foreach(name IN LISTS VELKORA_FUZZ_TARGETS)
  add_executable(fuzz_${name} ${VELKORA_ROOT}/src/fuzz/${name}_fuzz.cc)
  target_compile_options(fuzz_${name} PRIVATE ${VELKORA_SANITIZE} -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE velkora_fuzz_core)
endforeach()
add_custom_target(fuzz_targets DEPENDS fuzz_asset_request fuzz_call_message fuzz_save_state_args)
