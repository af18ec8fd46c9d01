# The registry keeps its keys in SQLite; libraries are loaded with dlopen.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DUVRA_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(duvra_os PUBLIC PkgConfig::DUVRA_SQLITE ${CMAKE_DL_LIBS})
