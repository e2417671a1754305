# The machine the compiler builds for, and Debian's build flags for it.
#
# FRAGLADDER_TARGET_TRIPLET is the GNU name of the machine that the program
# runs on (x86_64-linux-gnu, aarch64-linux-gnu for a cross build), which the
# package's architecture is taken from too.
#
# With FRAGLADDER_DEBIAN_BUILDFLAGS on (the release build of "make release",
# "make install" and "make package"), every target is compiled and linked
# with the flags dpkg-buildflags gives for that machine with all hardening
# features: _FORTIFY_SOURCE, the stack protector, format-string checks, and
# a read-only relocation table bound at start (relro, bindnow). Its -g and
# -O2 are left out: the build type says how far to optimise, and the package
# strips its program anyway. _FORTIFY_SOURCE needs an optimised build.
option(FRAGLADDER_DEBIAN_BUILDFLAGS
       "Compile with Debian's hardening flags from dpkg-buildflags (optimised builds)"
       OFF)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                OUTPUT_VARIABLE FRAGLADDER_TARGET_TRIPLET
                OUTPUT_STRIP_TRAILING_WHITESPACE)

if(NOT FRAGLADDER_DEBIAN_BUILDFLAGS)
  return()
endif()
find_program(DPKG_BUILDFLAGS_COMMAND dpkg-buildflags)
find_program(DPKG_ARCHITECTURE_COMMAND dpkg-architecture)
if(NOT DPKG_BUILDFLAGS_COMMAND OR NOT DPKG_ARCHITECTURE_COMMAND)
  # A release build on a machine without dpkg-dev is still a build; the
  # package needs dpkg-dev in any case, and lintian names what is missing.
  message(STATUS "dpkg-buildflags not found: the build goes without "
                 "Debian's hardening flags (apt-get install dpkg-dev)")
  return()
endif()

# debianBuildFlags(FLAGS OUT): dpkg-buildflags --get FLAGS for the target
# machine, as a list. It maps the source folder to "." in the debugging
# information (-ffile-prefix-map), so it runs there.
function(debianBuildFlags flags out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            "DEB_${flags}_MAINT_STRIP=-g -O2"
            ${DPKG_ARCHITECTURE_COMMAND} -t ${FRAGLADDER_TARGET_TRIPLET}
            -c ${DPKG_BUILDFLAGS_COMMAND} --get ${flags}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE value
    OUTPUT_STRIP_TRAILING_WHITESPACE
    # dpkg-architecture warns that CC is not a compiler for that machine:
    # only the flags are asked for.
    ERROR_QUIET
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${flags} failed (${status})")
  endif()
  separate_arguments(value UNIX_COMMAND "${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

debianBuildFlags(CPPFLAGS FRAGLADDER_DEBIAN_CPPFLAGS)
debianBuildFlags(CXXFLAGS FRAGLADDER_DEBIAN_CXXFLAGS)
debianBuildFlags(LDFLAGS FRAGLADDER_DEBIAN_LDFLAGS)
add_compile_options(${FRAGLADDER_DEBIAN_CPPFLAGS} ${FRAGLADDER_DEBIAN_CXXFLAGS})
add_link_options(${FRAGLADDER_DEBIAN_LDFLAGS})
list(JOIN FRAGLADDER_DEBIAN_CPPFLAGS " " cppflags)
list(JOIN FRAGLADDER_DEBIAN_CXXFLAGS " " cxxflags)
list(JOIN FRAGLADDER_DEBIAN_LDFLAGS " " ldflags)
message(STATUS "Debian's build flags: ${cppflags} ${cxxflags} ${ldflags}")
