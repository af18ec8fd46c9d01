# The phone program.
add_executable(duvra ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
# Communication (the user agent, the media engine and the notices) comes with duvra_comm.
target_link_libraries(duvra PRIVATE duvra_comm duvra_app)
add_dependencies(duvra duvra_skin)

# The picture view decodes through the picture decoder library, which the program loads by
# name and which takes the drawing layer from the program (exported, see program_keyhook).
add_dependencies(duvra IMGDECMP)
set_target_properties(duvra PROPERTIES ENABLE_EXPORTS ON)
