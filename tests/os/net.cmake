# Network tests make their own namespaces and veth pairs, or start the local HTTP server,
# through the shared fixtures.
foreach(t tests_os_net_adapters tests_os_net_http)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE duvra_support)
  endif()
endforeach()
