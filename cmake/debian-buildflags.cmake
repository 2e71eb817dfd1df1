# Debian's build flags for the optimised builds, the ones an installation or a
# package is made from: fortified C library calls, a strong stack protector,
# format-string checks, and a relocation table resolved at start and then made
# read-only (relro, bindnow). dpkg-buildflags says what they are on this
# system, with every hardening feature on unless DEB_BUILD_MAINT_OPTIONS says
# otherwise (as it does in a Debian package build). The build type keeps its
# own -O and -g. A Release build also maps the source path out of what it
# records, as Debian's reproducible builds do; a RelWithDebInfo tree keeps it
# for the debugger.
find_program(KV_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KV_DPKG_BUILDFLAGS OR KESTROVANE_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  return()
endif()

if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(_kv_maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
  set(_kv_maint_options "hardening=+all")
endif()
foreach(_kv_kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DEB_BUILD_MAINT_OPTIONS=${_kv_maint_options}" "${KV_DPKG_BUILDFLAGS}" --get ${_kv_kind}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE _kv_flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(_kv_${_kv_kind} UNIX_COMMAND "${_kv_flags}")
endforeach()
list(FILTER _kv_CXXFLAGS EXCLUDE REGEX "^-(g.*|O.*)$")
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  list(FILTER _kv_CXXFLAGS EXCLUDE REGEX "^-f(file|debug|macro)-prefix-map=")
endif()
add_compile_options(${_kv_CPPFLAGS} ${_kv_CXXFLAGS})
add_link_options(${_kv_LDFLAGS})
