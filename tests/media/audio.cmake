# The audio engine's tests load the signal-processing libraries of the build (tones, echo
# canceller, noise reducer, library codecs) through the binding, as the phone does.
foreach(t tests_media_audio_session tests_media_codec_table tests_media_dtmf)
  if(TARGET ${t} AND TARGET duvra_signal_libraries)
    add_dependencies(${t} duvra_signal_libraries)
  endif()
endforeach()

