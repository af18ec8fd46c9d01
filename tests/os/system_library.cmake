# The libraries bound at first use, with and without them: a second process (the probe) is
# run once as installed and once with stand-ins that export nothing, found first through
# LD_LIBRARY_PATH under the real sonames.
if(TARGET tests_os_system_library)
  add_executable(system_library_probe ${CMAKE_CURRENT_SOURCE_DIR}/system_library_probe.cpp)
  target_link_libraries(system_library_probe PRIVATE duvra_os duvra_libg1 duvra_libh1 duvra_libdi)
  set_target_properties(system_library_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

  set(stub_dir ${CMAKE_BINARY_DIR}/testdata/stub_system_libraries)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(STUB_AVCODEC REQUIRED libavcodec)
  string(REGEX MATCH "^[0-9]+" avcodec_major "${STUB_AVCODEC_VERSION}")
  # Each stand-in: the file name lib<name><suffix>, the soname the binding opens.
  foreach(stub "curl;.so.4" "avcodec;.so.${avcodec_major}" "SDL2-2.0;.so.0" "asound;.so.2"
               "gumbo;.so.1" "fontconfig;.so.1" "sqlite3;.so.0" "jpeg;.so.62")
    list(GET stub 0 stub_name)
    list(GET stub 1 stub_suffix)
    string(MAKE_C_IDENTIFIER "stub_${stub_name}" stub_target)
    add_library(${stub_target} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/system_library_stub.c)
    set_target_properties(${stub_target} PROPERTIES OUTPUT_NAME ${stub_name} SUFFIX ${stub_suffix}
      NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${stub_dir})
    add_dependencies(tests_os_system_library ${stub_target})
  endforeach()

  add_dependencies(tests_os_system_library system_library_probe)
  target_link_libraries(tests_os_system_library PRIVATE duvra_support)
  target_compile_definitions(tests_os_system_library PRIVATE
    DUVRA_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin" DUVRA_STUB_LIBRARY_DIR="${stub_dir}")
endif()
