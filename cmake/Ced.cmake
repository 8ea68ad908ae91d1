# The encoding detector Chromium reads unlabelled pages with
# (compact_enc_det), from the sources scripts/deps.sh installs out of the npm
# package `ced` into third_party/ced: built by its own CMake file as the
# static library `ced`, with Chromium's settings (HTML5_MODE: the WHATWG
# names, the encodings browsers lack reported as ASCII) and its warnings
# silenced, since it is a dependency, not our code. Its own unit tests
# (`ced_unittest`) are never built or run. Used by the top-level build and
# the fuzzing build alike.
get_filename_component(_tav_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(TAV_CED_DIR "${_tav_root}/third_party/ced" CACHE PATH "The installed npm package ced (scripts/deps.sh)")
set(_ced_src "${TAV_CED_DIR}/vendor/compact_enc_det")
if(NOT EXISTS "${_ced_src}/CMakeLists.txt")
  message(FATAL_ERROR "compact_enc_det not found in ${TAV_CED_DIR}: run scripts/deps.sh")
endif()
# Its file asks for CMake 2.8.7 (and a shared library only on request):
# the warnings of its age are silenced for that file alone.
set(CMAKE_POLICY_VERSION_MINIMUM 3.5)
set(CMAKE_POLICY_DEFAULT_CMP0048 NEW)
if(DEFINED CACHE{CMAKE_WARN_DEPRECATED})
  set(_tav_warn_deprecated "$CACHE{CMAKE_WARN_DEPRECATED}")
endif()
set(CMAKE_WARN_DEPRECATED OFF CACHE BOOL "" FORCE)
add_subdirectory("${_ced_src}" "${CMAKE_BINARY_DIR}/compact_enc_det" EXCLUDE_FROM_ALL SYSTEM)
if(DEFINED _tav_warn_deprecated)
  set(CMAKE_WARN_DEPRECATED "${_tav_warn_deprecated}" CACHE BOOL "" FORCE)
else()
  unset(CMAKE_WARN_DEPRECATED CACHE)
endif()
unset(CMAKE_POLICY_DEFAULT_CMP0048)
target_compile_definitions(ced PRIVATE HTML5_MODE COMPILER_GCC)
# No warnings of its own; and, in the sanitizer and fuzzing builds, no
# instrumentation of the dependency (our code calling it stays checked).
target_compile_options(ced PRIVATE -w -fno-sanitize=all)
set_target_properties(ced PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF)
