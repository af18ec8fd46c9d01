# Window-layer tests drive windows through the shared test driver and compare pictures.
foreach(t tests_os_dialog tests_os_window_manager tests_os_menu tests_os_window_xvfb tests_os_edit_caret)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE duvra_support)
  endif()
endforeach()
