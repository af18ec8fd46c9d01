# HTML view: markup parsed by gumbo-parser, bound by name at the first document laid out
# (os/html/html_document.cpp), so only its headers are used here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DUVRA_HTML REQUIRED gumbo)
target_include_directories(duvra_os PUBLIC ${DUVRA_HTML_INCLUDE_DIRS})
target_link_libraries(duvra_os PUBLIC ${CMAKE_DL_LIBS})
