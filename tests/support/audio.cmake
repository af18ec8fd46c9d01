# Stand-in for the signal-processing library binding, for the media engine's tests only.
if(TARGET duvra_media)
  add_library(duvra_lib_binding_fake STATIC ${CMAKE_CURRENT_SOURCE_DIR}/libfake/lib_binding_fake.cpp)
  target_include_directories(duvra_lib_binding_fake PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(duvra_lib_binding_fake PUBLIC Threads::Threads)
endif()
