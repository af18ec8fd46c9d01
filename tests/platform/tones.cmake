# The tone tests make their tones with the build's DSP library, loaded by name as the phone does.
if(TARGET tests_platform_tones AND TARGET duvra_signal_libraries)
  add_dependencies(tests_platform_tones duvra_signal_libraries)
endif()
