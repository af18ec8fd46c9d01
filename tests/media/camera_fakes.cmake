# Tests over the camera libraries' stand-ins: the HP camera library's further functions, and
# the overlays over the W3200 chip's stand-in.
if(TARGET tests_media_hpcam_functions)
  target_sources(tests_media_hpcam_functions PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/hpcam_fake.cpp)
endif()
if(TARGET tests_media_video_overlay)
  target_sources(tests_media_video_overlay PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/w3200cam_fake.cpp)
endif()
