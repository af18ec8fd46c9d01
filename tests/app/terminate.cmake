# The signal tests start the program (with its skin and the signal-processing libraries it
# loads) under Xvfb and on a host of its own with duvra-reg's settings and duvra-post's keys.
if(TARGET tests_app_terminate_interop)
  add_dependencies(tests_app_terminate_interop duvra duvra_skin duvra_signal_libraries duvra-reg duvra-post)
endif()
