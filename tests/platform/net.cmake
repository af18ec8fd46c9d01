# Network tests make their own namespaces and veth pairs through the shared fixture.
foreach(t tests_platform_net_info tests_platform_net_tftp tests_platform_net_fetch tests_platform_wan)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE duvra_support)
  endif()
endforeach()
