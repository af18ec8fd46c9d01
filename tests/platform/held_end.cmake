# Tests that hold a thread's end by its name (tests/support/held_end.h) link the test support.
foreach(t tests_platform_tones tests_platform_display_power tests_platform_vibrate tests_platform_wan
        tests_platform_net_fetch)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE duvra_support)
  endif()
endforeach()
