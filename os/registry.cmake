# The registry keeps its keys in SQLite; libraries are loaded with dlopen.
find_package(SQLite3 REQUIRED)
target_link_libraries(duvra_os PUBLIC SQLite::SQLite3 ${CMAKE_DL_LIBS})
