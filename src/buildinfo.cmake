# Build information: the values the version text and the start-up lines show.
#
# Settings (cache variables; empty unless given, the version defaults to the project's):
#   MOLTRIX_VERSION, MOLTRIX_REVISION, MOLTRIX_BRANCH, MOLTRIX_BUILD_USER,
#   MOLTRIX_BUILD_DATE, MOLTRIX_BUILD_TAGS (default "unknown").
# Recorded at configure time: the source-control revision (git commit, "-modified" for
# a working tree with changes, "unknown" without git), the toolchain and the platform.
# The target moltrix_buildinfo carries the generated header "buildinfo/values.h".

set(MOLTRIX_VERSION "${PROJECT_VERSION}" CACHE STRING "Version shown by --version")
set(MOLTRIX_REVISION "" CACHE STRING "Revision shown by --version (default: the git commit)")
set(MOLTRIX_BRANCH "" CACHE STRING "Branch shown by --version")
set(MOLTRIX_BUILD_USER "" CACHE STRING "Build user shown by --version")
set(MOLTRIX_BUILD_DATE "" CACHE STRING "Build date shown by --version")
set(MOLTRIX_BUILD_TAGS "unknown" CACHE STRING "Build tags shown by --version")

set(_moltrix_vcs_revision "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _moltrix_commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _moltrix_git_rc ERROR_QUIET)
  if(_moltrix_git_rc EQUAL 0 AND NOT _moltrix_commit STREQUAL "")
    set(_moltrix_vcs_revision "${_moltrix_commit}")
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE _moltrix_git_status OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _moltrix_git_rc ERROR_QUIET)
    if(_moltrix_git_rc EQUAL 0 AND NOT _moltrix_git_status STREQUAL "")
      string(APPEND _moltrix_vcs_revision "-modified")
    endif()
  endif()
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_moltrix_toolchain "gcc")
else()
  string(TOLOWER "${CMAKE_CXX_COMPILER_ID}" _moltrix_toolchain)
endif()
set(_moltrix_toolchain_version "${CMAKE_CXX_COMPILER_VERSION}")

string(TOLOWER "${CMAKE_SYSTEM_NAME}" _moltrix_os)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _moltrix_arch)
if(_moltrix_arch MATCHES "^(x86_64|amd64)$")
  set(_moltrix_arch "amd64")
elseif(_moltrix_arch MATCHES "^(aarch64|arm64)$")
  set(_moltrix_arch "arm64")
elseif(_moltrix_arch MATCHES "^i[3-6]86$")
  set(_moltrix_arch "386")
elseif(_moltrix_arch MATCHES "^arm")
  set(_moltrix_arch "arm")
endif()
set(_moltrix_platform "${_moltrix_os}/${_moltrix_arch}")

# C++ string literal bodies: backslashes and double quotes escaped.
function(_moltrix_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
foreach(_item VERSION REVISION BRANCH BUILD_USER BUILD_DATE BUILD_TAGS)
  _moltrix_literal(_moltrix_lit_${_item} "${MOLTRIX_${_item}}")
endforeach()
_moltrix_literal(_moltrix_lit_VCS_REVISION "${_moltrix_vcs_revision}")
_moltrix_literal(_moltrix_lit_TOOLCHAIN "${_moltrix_toolchain}")
_moltrix_literal(_moltrix_lit_TOOLCHAIN_VERSION "${_moltrix_toolchain_version}")
_moltrix_literal(_moltrix_lit_PLATFORM "${_moltrix_platform}")

set(_moltrix_buildinfo_dir ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${_moltrix_buildinfo_dir}/buildinfo/values.h CONTENT [==[
// Generated at configure time by src/buildinfo.cmake; do not edit.
#pragma once

namespace moltrix::buildinfo {

inline constexpr char kVersion[] = "@_moltrix_lit_VERSION@";
inline constexpr char kRevision[] = "@_moltrix_lit_REVISION@";
inline constexpr char kBranch[] = "@_moltrix_lit_BRANCH@";
inline constexpr char kBuildUser[] = "@_moltrix_lit_BUILD_USER@";
inline constexpr char kBuildDate[] = "@_moltrix_lit_BUILD_DATE@";
inline constexpr char kBuildTags[] = "@_moltrix_lit_BUILD_TAGS@";
// The commit the tree was configured at, "-modified" when it had changes.
inline constexpr char kVcsRevision[] = "@_moltrix_lit_VCS_REVISION@";
inline constexpr char kToolchain[] = "@_moltrix_lit_TOOLCHAIN@";
inline constexpr char kToolchainVersion[] = "@_moltrix_lit_TOOLCHAIN_VERSION@";
inline constexpr char kPlatform[] = "@_moltrix_lit_PLATFORM@";

}  // namespace moltrix::buildinfo
]==] @ONLY)

add_library(moltrix_buildinfo INTERFACE)
target_include_directories(moltrix_buildinfo INTERFACE ${_moltrix_buildinfo_dir})
