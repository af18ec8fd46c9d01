# The application registers its key callback with the keyboard-hook library, so the library
# comes with the application layer; the phone program exports the window functions the
# library calls (program.cmake lists them from the library), so its calls into the window
# layer reach the program's.
if(TARGET duvra_app AND TARGET qxKeyHook)
  target_link_libraries(duvra_app PUBLIC qxKeyHook)
endif()
