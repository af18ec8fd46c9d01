# duvra-ua: the real user agent with the media engine and the application replaced by the
# recording fakes of tests/support; commands on stdin, one line per notice on stdout.
if(TARGET duvra_support OR EXISTS ${CMAKE_SOURCE_DIR}/tests/support/app_fake.cpp)
  add_executable(duvra-ua ${CMAKE_CURRENT_LIST_DIR}/duvra_ua_main.cpp
                          ${CMAKE_SOURCE_DIR}/tests/support/app_fake.cpp
                          ${CMAKE_SOURCE_DIR}/tests/support/media_fake.cpp)
  target_link_libraries(duvra-ua PRIVATE duvra_ua duvra_platform duvra_sip duvra_os Threads::Threads)
  target_include_directories(duvra-ua PRIVATE ${CMAKE_SOURCE_DIR})
endif()
