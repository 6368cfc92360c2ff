# The local HTTP server that every test speaking HTTP runs against.
add_library(mvgrab_test_http_server STATIC ${CMAKE_CURRENT_LIST_DIR}/test_http_server.cpp)
target_include_directories(mvgrab_test_http_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(mvgrab_test_http_server PRIVATE ${MVGRAB_WARNINGS})
target_link_libraries(mvgrab_test_http_server PUBLIC Threads::Threads)
