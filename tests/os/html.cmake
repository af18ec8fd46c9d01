# HTML view tests compare pictures and drive the view through the shared support library.
foreach(t tests_os_html_document tests_os_html_view)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE duvra_support)
  endif()
endforeach()
