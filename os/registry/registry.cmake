# The registry and the database volumes keep their data in SQLite, which is bound by name while
# a database is open (os/registry/sqlite_library.cpp), so only its header is used here; libraries are
# loaded with dlopen.
find_package(SQLite3 REQUIRED)
target_include_directories(duvra_os PRIVATE ${SQLite3_INCLUDE_DIRS})
target_link_libraries(duvra_os PUBLIC ${CMAKE_DL_LIBS})
