# duvra_support_phone: the whole phone run in the test's process. Linked before the facade
# (duvra_comm), so the facade's objects that it calls are taken from the facade.
add_library(duvra_support_phone STATIC ${CMAKE_CURRENT_SOURCE_DIR}/phone_entry.cpp)
target_link_libraries(duvra_support_phone PUBLIC duvra_comm duvra_support)
# The registrar probe comes from the kamailio fixture, which finds its files by these.
target_compile_definitions(duvra_support_phone PRIVATE
  DUVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DUVRA_BINARY_DIR="${CMAKE_BINARY_DIR}"
  DUVRA_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata")
target_link_libraries(duvra_support_phone PUBLIC GTest::gtest)
