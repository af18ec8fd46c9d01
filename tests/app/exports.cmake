# The phone program's exported symbols against the libraries that call back into it, read
# from the built files (the program, the picture decoder, the keyboard-hook library).
if(TARGET duvra AND TARGET IMGDECMP)
  duvra_add_test(tests_app_program_exports SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_exports.cpp
                 LIBS ${CMAKE_DL_LIBS})
  add_dependencies(tests_app_program_exports duvra IMGDECMP)
  set(keyhook_file "")
  if(TARGET qxKeyHook)
    add_dependencies(tests_app_program_exports qxKeyHook)
    set(keyhook_file $<TARGET_FILE:qxKeyHook>)
  endif()
  target_compile_definitions(tests_app_program_exports PRIVATE
    DUVRA_PROGRAM="$<TARGET_FILE:duvra>"
    DUVRA_PICTURE_DECODER_LIBRARY="$<TARGET_FILE:IMGDECMP>"
    DUVRA_KEYHOOK_LIBRARY="${keyhook_file}")
endif()
