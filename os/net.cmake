# Database volumes (SQLite), network information and URL fetch (libcurl).
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
target_link_libraries(duvra_os PUBLIC SQLite::SQLite3 CURL::libcurl)
