# duvra-reg: the settings editor for the command line (sets a registrar before the Options
# dialog exists).
add_executable(duvra-reg ${CMAKE_CURRENT_LIST_DIR}/reg_tool.cpp)
target_link_libraries(duvra-reg PRIVATE duvra_app)
