# Video tests keep their screenshots in the build tree.
if(TARGET tests_media_video_display)
  target_compile_definitions(tests_media_video_display PRIVATE
    DUVRA_VIDEO_SHOTS_DIR="${CMAKE_BINARY_DIR}/screenshots/video")
endif()
