# The Updates command end to end: the phone starts the updater, which installs a package
# from a local update site (the site helper of the updater's tests).
if(TARGET tests_app_updates_interop)
  find_package(OpenSSL REQUIRED)
  target_sources(tests_app_updates_interop PRIVATE ${CMAKE_SOURCE_DIR}/tests/updater/update_site.cpp)
  target_link_libraries(tests_app_updates_interop PRIVATE OpenSSL::Crypto)
  add_dependencies(tests_app_updates_interop duvra duvra_skin qxUpdater wceload)
endif()
