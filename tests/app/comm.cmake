# The communication tests link the facade and the adapter before the test support library,
# so the real notices are taken and only the test media engine comes from the support library.
file(GLOB comm_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/comm_*.cpp)
foreach(src IN LISTS comm_tests)
  get_filename_component(stem ${src} NAME_WE)
  set(labels "")
  set(libs duvra_comm duvra_support)
  if(stem MATCHES "interop")
    list(APPEND labels network)
    set(libs duvra_support_phone ${libs})
  endif()
  # The calls between two phones run a long script of calls one after another.
  set(timeout 120)
  if(stem STREQUAL "comm_calls_interop")
    set(timeout 480)
  endif()
  duvra_add_test(tests_app_${stem} SOURCES ${src} LIBS ${libs} LABELS ${labels} TIMEOUT ${timeout})
endforeach()

# The calls between two phones run the phone program as the second phone, set it up with
# duvra-reg and press its keys with duvra-post.
if(TARGET tests_app_comm_calls_interop)
  add_dependencies(tests_app_comm_calls_interop duvra duvra_skin duvra-reg duvra-post duvra_signal_libraries)
  # spandsp's DTMF receiver finds the in-band touch tones in the recordings.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SPANDSP REQUIRED IMPORTED_TARGET spandsp)
  target_link_libraries(tests_app_comm_calls_interop PRIVATE PkgConfig::SPANDSP)
endif()

# The camera test runs the phone's entry and converts camera frames through the
# signal-processing libraries of the build.
if(TARGET tests_app_comm_camera)
  add_dependencies(tests_app_comm_camera duvra_skin)
  if(TARGET duvra_signal_libraries)
    add_dependencies(tests_app_comm_camera duvra_signal_libraries)
  endif()
endif()

# The forged-message test posts from another process with duvra-post.
if(TARGET tests_app_comm_forged_messages)
  add_dependencies(tests_app_comm_forged_messages duvra-post)
endif()

# The ring-media test shows a fetched picture through the picture decoder library, which is
# loaded by name and takes the drawing layer from the test program.
if(TARGET tests_app_comm_screen_interop)
  add_dependencies(tests_app_comm_screen_interop IMGDECMP)
  set_target_properties(tests_app_comm_screen_interop PROPERTIES ENABLE_EXPORTS ON)
endif()

# The call-progress test hears the ring-back made by the signal-processing libraries.
if(TARGET tests_app_comm_call_progress_interop AND TARGET duvra_signal_libraries)
  add_dependencies(tests_app_comm_call_progress_interop duvra_signal_libraries)
endif()
