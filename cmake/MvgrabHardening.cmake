# The release build (scripts/package) with the hardening Debian builds its packages
# with: checked buffer functions, stack protectors, read-only relocations bound at
# start, and a position-independent program. Other builds stay as they are, so
# sanitizers and debuggers see plain code.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
