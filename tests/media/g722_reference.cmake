# The G.722 encoder built with the standard's rule for a magnitude equal to a quantiser level,
# which must then code every test signal exactly as spandsp does. Its test names start with
# "StandardTies." so they differ from those of tests_media_g722_reference.
duvra_add_test(tests_media_g722_standard
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_g722_reference.cpp ${CMAKE_CURRENT_SOURCE_DIR}/media_test_audio.cpp
          ${CMAKE_SOURCE_DIR}/media/g722.cpp
  LIBS PkgConfig::SPANDSP TIMEOUT 300 PREFIX "StandardTies.")
target_compile_definitions(tests_media_g722_standard PRIVATE
  DUVRA_G722_STANDARD_TIES DUVRA_MEDIA_SPEECH_DIR="${DUVRA_MEDIA_SPEECH_DIR}")
add_dependencies(tests_media_g722_standard duvra_media_speech)

# The same with the plain (non-SSE2) quantiser.
duvra_add_test(tests_media_g722_standard_portable
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_g722_reference.cpp ${CMAKE_CURRENT_SOURCE_DIR}/media_test_audio.cpp
          ${CMAKE_SOURCE_DIR}/media/g722.cpp
  LIBS PkgConfig::SPANDSP TIMEOUT 300 PREFIX "StandardTiesPortable.")
target_compile_definitions(tests_media_g722_standard_portable PRIVATE
  DUVRA_G722_STANDARD_TIES DUVRA_G722_PORTABLE DUVRA_MEDIA_SPEECH_DIR="${DUVRA_MEDIA_SPEECH_DIR}")
add_dependencies(tests_media_g722_standard_portable duvra_media_speech)
