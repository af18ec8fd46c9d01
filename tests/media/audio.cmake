# The audio engine's tests load the signal-processing libraries of the build (tones, echo
# canceller, noise reducer, library codecs) through the binding, as the phone does.
foreach(t tests_media_audio_session tests_media_codec_table tests_media_dtmf)
  if(TARGET ${t} AND TARGET duvra_signal_libraries)
    add_dependencies(${t} duvra_signal_libraries)
  endif()
endforeach()

# Calls between two duvra-ua processes with the media engine (sockets on 127.0.0.2 and
# 127.0.0.3, port 5060: label "network", one at a time).
if(TARGET duvra-ua AND TARGET duvra_support)
  duvra_add_test(tests_media_audio_calls
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/interop_audio_calls.cpp ${CMAKE_CURRENT_SOURCE_DIR}/audio_check.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/media_test_audio.cpp
    LIBS duvra_media duvra_support
    LABELS network TIMEOUT 180)
  target_compile_definitions(tests_media_audio_calls PRIVATE DUVRA_MEDIA_SPEECH_DIR="${DUVRA_MEDIA_SPEECH_DIR}")
  # spandsp's DTMF receiver reads the in-band digits out of the recordings.
  target_link_libraries(tests_media_audio_calls PRIVATE PkgConfig::SPANDSP)
  add_dependencies(tests_media_audio_calls duvra_media_speech duvra-ua duvra_signal_libraries)
endif()

# The relay test follows the receiver with the shared recording check.
if(TARGET tests_media_audio_relay)
  target_sources(tests_media_audio_relay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/audio_check.cpp)
  if(TARGET duvra_signal_libraries)
    add_dependencies(tests_media_audio_relay duvra_signal_libraries)
  endif()
endif()

# The recording check itself.
if(TARGET tests_media_audio_check)
  target_sources(tests_media_audio_check PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/audio_check.cpp)
endif()

# A held call against sipp streaming audio: the no-media time-out and the hold.
if(TARGET duvra-ua AND TARGET duvra_support)
  duvra_add_test(tests_media_audio_hold
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/interop_audio_hold.cpp ${CMAKE_CURRENT_SOURCE_DIR}/call_peers.cpp
    LIBS duvra_media duvra_support
    LABELS network TIMEOUT 180)
  add_dependencies(tests_media_audio_hold duvra-ua duvra_signal_libraries)
endif()

# Standard receivers of our stream: GStreamer through a sipp call, tshark on loopback.
if(TARGET duvra-ua AND TARGET duvra_support)
  duvra_add_test(tests_media_audio_receivers
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/interop_audio_receivers.cpp ${CMAKE_CURRENT_SOURCE_DIR}/call_peers.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/audio_check.cpp ${CMAKE_CURRENT_SOURCE_DIR}/media_test_audio.cpp
    LIBS duvra_media duvra_support
    LABELS network TIMEOUT 240)
  target_compile_definitions(tests_media_audio_receivers PRIVATE DUVRA_MEDIA_SPEECH_DIR="${DUVRA_MEDIA_SPEECH_DIR}")
  add_dependencies(tests_media_audio_receivers duvra_media_speech duvra-ua duvra_signal_libraries)
endif()

# A call with baresip: each side records the other's tone.
if(TARGET duvra-ua AND TARGET duvra_support)
  duvra_add_test(tests_media_audio_baresip
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/interop_audio_baresip.cpp ${CMAKE_CURRENT_SOURCE_DIR}/call_peers.cpp
    LIBS duvra_media duvra_support
    LABELS network TIMEOUT 180)
  add_dependencies(tests_media_audio_baresip duvra-ua duvra_signal_libraries)
endif()

# Handheld-specific audio: the message box of a missing Toshiba library is answered by the
# shared UI driver.
if(TARGET tests_media_device_audio)
  target_link_libraries(tests_media_device_audio PRIVATE duvra_support)
endif()
