# The audio engine's tests link the stand-in of the signal-processing library binding.
foreach(t tests_media_audio_session tests_media_codec_table tests_media_dtmf tests_media_wave tests_media_playout)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE duvra_lib_binding_fake)
  endif()
endforeach()
