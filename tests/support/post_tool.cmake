# duvra-post: the test tool that posts a window message to a phone running as its own process.
add_executable(duvra-post ${CMAKE_CURRENT_SOURCE_DIR}/tools/post_tool.cpp)
target_link_libraries(duvra-post PRIVATE duvra_os)
