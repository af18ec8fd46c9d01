# Network tests make their own namespaces and veth pairs through the shared fixture.
if(TARGET tests_os_net_adapters)
  target_link_libraries(tests_os_net_adapters PRIVATE duvra_support)
endif()
