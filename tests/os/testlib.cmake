# Shared libraries the load-by-name tests load from ../lib beside the test program.
enable_language(C)
add_library(qxTestFull SHARED ${CMAKE_CURRENT_SOURCE_DIR}/testlib/testlib.c)
add_library(qxTestPart SHARED ${CMAKE_CURRENT_SOURCE_DIR}/testlib/testlib.c)
target_compile_definitions(qxTestPart PRIVATE QX_TEST_PARTIAL)
if(TARGET tests_os_library)
  add_dependencies(tests_os_library qxTestFull qxTestPart)
endif()
