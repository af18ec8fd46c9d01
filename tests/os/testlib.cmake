# Shared libraries the load-by-name tests load from ../lib beside the test program.
enable_language(C)
add_library(qxTestFull SHARED ${CMAKE_CURRENT_SOURCE_DIR}/testlib/testlib.c)
add_library(qxTestPart SHARED ${CMAKE_CURRENT_SOURCE_DIR}/testlib/testlib.c)
target_compile_definitions(qxTestPart PRIVATE QX_TEST_PARTIAL)
if(TARGET tests_os_library)
  add_dependencies(tests_os_library qxTestFull qxTestPart)
endif()

# The second process of the two-process registry test.
add_executable(duvra_test_registry_writer ${CMAKE_CURRENT_SOURCE_DIR}/registry_writer.cpp)
target_link_libraries(duvra_test_registry_writer PRIVATE duvra_os)
if(TARGET tests_os_registry_two_processes)
  add_dependencies(tests_os_registry_two_processes duvra_test_registry_writer)
  target_compile_definitions(tests_os_registry_two_processes PRIVATE
    DUVRA_REGISTRY_WRITER="$<TARGET_FILE:duvra_test_registry_writer>")
endif()
