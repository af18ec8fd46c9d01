# The HP camera library's further functions against the library's stand-in.
if(TARGET tests_media_hpcam_functions)
  target_sources(tests_media_hpcam_functions PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/hpcam_fake.cpp)
endif()
