# HTML view: markup parsed by gumbo-parser.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DUVRA_HTML REQUIRED IMPORTED_TARGET gumbo)
target_link_libraries(duvra_os PUBLIC PkgConfig::DUVRA_HTML)
