# The codec table's AMR frames are checked against opencore-amrnb's own decoder.
if(TARGET tests_media_codec_table)
  pkg_check_modules(DUVRA_TEST_AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
  target_link_libraries(tests_media_codec_table PRIVATE PkgConfig::DUVRA_TEST_AMRNB)
endif()
