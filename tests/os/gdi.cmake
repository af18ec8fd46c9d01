# Drawing tests compare pictures with references through the shared support library.
foreach(t tests_os_gdi tests_os_gdi_text tests_os_gdi_bitmap tests_os_display)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE duvra_support)
  endif()
endforeach()
