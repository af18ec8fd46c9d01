# The volume tests also open the files with SQLite directly, beside the layer.
if(TARGET tests_os_cedb)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(tests_os_cedb PRIVATE SQLite::SQLite3)
endif()
