# Network information and URL fetch (libcurl); database volumes are in registry.cmake.
find_package(CURL REQUIRED)
# libcurl is bound by name at the first fetch (os/net/http.cpp), so only its headers are used here.
get_target_property(duvra_curl_headers CURL::libcurl INTERFACE_INCLUDE_DIRECTORIES)
if(duvra_curl_headers)
  target_include_directories(duvra_os PRIVATE ${duvra_curl_headers})
endif()
target_link_libraries(duvra_os PUBLIC ${CMAKE_DL_LIBS})
