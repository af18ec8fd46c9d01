find_package(GTest REQUIRED)
include(GoogleTest)

# duvra_add_test(NAME SOURCES a.cpp b.cpp LIBS duvra_sip ... [TIMEOUT s] [LABELS l])
# Label "network" (or a label containing it) for tests that bind sockets or start peers: they
# run one at a time. Give one label only: gtest_discover_tests spreads a list of labels over
# the property list; ctest's -L and -LE take regular expressions, so "stress-network" is
# selected by -L stress and by -L network.
# One GoogleTest binary; every test case in it becomes a ctest entry bounded in time.
function(duvra_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    DUVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DUVRA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    DUVRA_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata")
  # The time given is what the test needs on a quiet machine with a wide margin. ctest's
  # watchdog allows three times that: under a parallel build or stress-ng a test that is
  # all computation (a parse of every one-byte change, spawning a sanitised process per
  # message) runs ten times slower, and it must then finish rather than be killed. Tests
  # that wait on events keep their own deadlines and report what they waited for.
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # Tests that bind the fixed SIP port on loopback addresses (label "network") would
  # collide when run side by side, so ctest runs them one at a time.
  if(T_LABELS MATCHES "network")
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()
