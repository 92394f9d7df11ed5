# The platform-free core as absolute paths, compiled by the main build and by the fuzzing build.
set(VELKORA_CORE_SOURCES
  src/core/asset_store.cc
  src/core/platform_common.cc
  src/core/platform_posix.cc
  src/core/call.cc
  src/core/call_message.cc
  src/core/facility.cc
  src/core/facility_worker.cc
  src/core/file_facility.cc
  src/core/dialog_facility.cc
  src/core/download_saver.cc
  src/core/app_context.cc
  src/lib/commands.cc
  src/lib/handle_call.cc
  src/lib/session.cc
  src/lib/page_recovery.cc
  src/lib/input_order.cc
  src/lib/software_gl.cc)
list(TRANSFORM VELKORA_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)
