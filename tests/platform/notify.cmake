# The bubble's link handler starts a program: the process peer stands in for it.
if(TARGET tests_platform_notify)
  add_dependencies(tests_platform_notify duvra_process_peer)
endif()
