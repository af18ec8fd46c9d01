# The widget tests drive windows with the test driver and use private folders.
foreach(t tests_platform_notify tests_platform_widgets tests_platform_listview tests_platform_draw
          tests_platform_chat tests_platform_picture tests_platform_process tests_platform_splash
          tests_platform_display_power)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE duvra_support)
  endif()
endforeach()

# The program the process tests start.
add_executable(duvra_process_peer ${CMAKE_CURRENT_LIST_DIR}/process_peer.cpp)
if(TARGET tests_platform_process)
  add_dependencies(tests_platform_process duvra_process_peer wceload)
endif()

# The picture test loads the decoder library, which takes the drawing layer from the test
# program, and makes its own sample pictures with the encoders of the same libraries.
if(TARGET tests_platform_picture)
  target_link_libraries(tests_platform_picture PRIVATE duvra_pictures)
  set_target_properties(tests_platform_picture PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(tests_platform_picture IMGDECMP)
endif()
