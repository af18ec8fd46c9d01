# The phone program.
add_executable(duvra ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(duvra PRIVATE duvra_app)
add_dependencies(duvra duvra_skin)

