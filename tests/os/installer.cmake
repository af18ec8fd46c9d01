# The installer test runs the installer program.
if(TARGET tests_os_installer)
  add_dependencies(tests_os_installer wceload)
endif()
