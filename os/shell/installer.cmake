# The package installer unpacks CAB files with libgcab; its program stands in for the
# handheld's installer and is started by name like any other program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GCAB REQUIRED IMPORTED_TARGET libgcab-1.0)
target_link_libraries(duvra_os PUBLIC PkgConfig::GCAB)

add_executable(wceload ${CMAKE_CURRENT_LIST_DIR}/programs/wceload_main.cpp)
target_link_libraries(wceload PRIVATE duvra_os)
