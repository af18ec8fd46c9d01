# The second process of the cross-process window tests, built beside the test binary.
if(TARGET tests_os_ipc)
  add_executable(ipc_peer ${CMAKE_CURRENT_SOURCE_DIR}/ipc_peer.cpp)
  target_link_libraries(ipc_peer PRIVATE duvra_os)
  set_target_properties(ipc_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(tests_os_ipc ipc_peer)
  target_link_libraries(tests_os_ipc PRIVATE duvra_support)
  target_compile_definitions(tests_os_ipc PRIVATE DUVRA_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endif()
