# An https server with a certificate of its own (cpp-httplib and OpenSSL).
find_package(OpenSSL REQUIRED)
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
add_library(mvgrab_test_tls_server STATIC ${CMAKE_CURRENT_LIST_DIR}/test_tls_server.cpp)
target_include_directories(mvgrab_test_tls_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(mvgrab_test_tls_server PRIVATE ${MVGRAB_WARNINGS})
target_link_libraries(mvgrab_test_tls_server
  PUBLIC Threads::Threads PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
