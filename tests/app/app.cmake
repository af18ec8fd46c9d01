# The tests that start the program or compare its screen need the program and its skin.
foreach(t tests_app_main_screen tests_app_handover tests_app_skin tests_app_xvfb_run tests_app_main_timers
          tests_app_dialogs tests_app_headless_close)
  if(TARGET ${t})
    add_dependencies(${t} duvra duvra_skin)
  endif()
endforeach()
# The calls of the whole phone run it with the signal-processing libraries it loads.
foreach(t tests_app_xvfb_first_call_interop tests_app_handover_calls_interop tests_app_xvfb_touch_tones_interop)
  if(TARGET ${t})
    add_dependencies(${t} duvra duvra_skin duvra_signal_libraries duvra-post)
  endif()
endforeach()

# Tests that show pictures load the picture decoder library, which takes the drawing layer
# from the test program.
foreach(t tests_app_messages tests_app_panels)
  if(TARGET ${t})
    add_dependencies(${t} IMGDECMP)
    set_target_properties(${t} PROPERTIES ENABLE_EXPORTS ON)
  endif()
endforeach()

# The idle phone's libraries: the phone program on a host of its own, with the
# signal-processing libraries it loads at start.
if(TARGET tests_app_idle_libraries_interop)
  add_dependencies(tests_app_idle_libraries_interop duvra duvra_skin duvra-reg duvra_signal_libraries)
endif()

# The make-run test presses the keys of the phone it built and closes it with this build's
# duvra-post, and calls this build's phone program.
if(TARGET tests_app_make_run_interop)
  add_dependencies(tests_app_make_run_interop duvra-post duvra duvra_skin duvra-reg duvra_signal_libraries)
endif()

# Floods from a peer: the phone program on a host of its own.
if(TARGET tests_app_floods_interop)
  add_dependencies(tests_app_floods_interop duvra duvra_skin duvra-reg duvra_signal_libraries)
endif()
