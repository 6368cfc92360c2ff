# How the build does less work for the same program and tests.
#
# Unity builds: each target's sources are compiled a few at a time as one file, so
# the standard library's, libcurl's and Qt's headers are read once per batch rather
# than once per source. Batches stay small so an edit recompiles a handful of files,
# not its whole library. A name defined in an anonymous namespace or as static must
# therefore be unique within its library (or test folder): a shared helper lives once
# in a header of its own.
option(MVGRAB_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(MVGRAB_UNITY_BATCH_SIZE 6 CACHE STRING "Sources compiled together in one unity batch")
set(CMAKE_UNITY_BUILD ${MVGRAB_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${MVGRAB_UNITY_BATCH_SIZE})

# The fastest linker at hand: the tests are dozens of programs, each linked whole
# (lld, which scripts/setup installs, links the window's tests in a seventh of the
# processor time of the default linker).
# MVGRAB_LINKER names one (mold, lld, bfd); empty takes mold, else lld, else the
# compiler's default.
set(MVGRAB_LINKER "" CACHE STRING "Linker for gcc's -fuse-ld= (mold, lld, bfd); empty: the fastest found")
set(mvgrab_linker "${MVGRAB_LINKER}")
if(mvgrab_linker STREQUAL "")
  foreach(candidate mold lld)
    find_program(MVGRAB_LD_${candidate} ld.${candidate})
    if(MVGRAB_LD_${candidate})
      set(mvgrab_linker ${candidate})
      break()
    endif()
  endforeach()
endif()
if(NOT mvgrab_linker STREQUAL "")
  add_link_options(-fuse-ld=${mvgrab_linker})
  message(STATUS "Linker: ${mvgrab_linker}")
endif()
