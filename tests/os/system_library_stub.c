/* A library that loads but exports none of the functions a binding asks for: copies of it
   under the sonames of libcurl, libavcodec, SDL2, libasound, gumbo, fontconfig, SQLite
   and libjpeg stand in for broken or foreign installs of those libraries. */
int duvra_stub_library_marker(void) { return 1; }
