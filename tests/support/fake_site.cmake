# The fake MV site: a cpp-httplib server on 127.0.0.1 for resolver, end-to-end
# and demo use.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
add_library(mvgrab_fake_site STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_site.cpp)
target_include_directories(mvgrab_fake_site PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_compile_options(mvgrab_fake_site PRIVATE ${MVGRAB_WARNINGS})
target_link_libraries(mvgrab_fake_site PUBLIC mvgrab_text Threads::Threads PRIVATE PkgConfig::HTTPLIB)
