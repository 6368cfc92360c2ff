# The local file server of the engine tests (plain sockets, no other dependency).
add_library(mvgrab_test_file_server STATIC ${CMAKE_CURRENT_LIST_DIR}/file_server.cpp)
target_include_directories(mvgrab_test_file_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(mvgrab_test_file_server PRIVATE ${MVGRAB_WARNINGS})
target_link_libraries(mvgrab_test_file_server PUBLIC Threads::Threads)
