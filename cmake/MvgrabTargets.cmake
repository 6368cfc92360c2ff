# One helper per kind of target, so every target gets the same standard,
# warnings and include root.
include(GoogleTest)

# An enumerator a switch leaves unhandled (a new Cause without its words) is an error.
set(MVGRAB_WARNINGS -Wall -Wextra -Werror=switch)

# mvgrab_library(<name> SOURCES ... [DEPS ...]) — a static core library.
function(mvgrab_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${MVGRAB_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# mvgrab_test(<name> SOURCES ... [DEPS ...] [QT]) — a GoogleTest executable
# registered with ctest; QT runs it on the offscreen platform.
function(mvgrab_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Tests build their cases with designated initializers, which GCC 12 wrongly
  # reports as missing field initializers.
  target_compile_options(${name} PRIVATE ${MVGRAB_WARNINGS} -Wno-missing-field-initializers)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(props ENVIRONMENT "MVGRAB_TEST=1")
  if(ARG_QT)
    set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props} TIMEOUT 300)
endfunction()
