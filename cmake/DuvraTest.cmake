find_package(GTest REQUIRED)
include(GoogleTest)

# Every test runs in a network namespace of its own that holds only loopback (see
# cmake/test-netns.sh): tests bind fixed ports and start peers side by side without meeting
# each other, and nothing they send leaves the machine. Checked once here; where the machine
# allows no namespace (no right to make one), tests labelled "network" run one at a time
# instead, as they must then share the host's ports.
set(DUVRA_TEST_NETNS_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/test-netns.sh)
if(NOT DEFINED DUVRA_TEST_NETNS)
  execute_process(COMMAND ${DUVRA_TEST_NETNS_LAUNCHER} true
                  RESULT_VARIABLE netns_result OUTPUT_QUIET ERROR_QUIET)
  if(netns_result EQUAL 0)
    set(netns ON)
  else()
    set(netns OFF)
    message(STATUS "No network namespace can be made here: network tests will run one at a time")
  endif()
  set(DUVRA_TEST_NETNS ${netns} CACHE BOOL "Run each test in a network namespace of its own")
endif()

# Every binary that holds a test labelled "stress" (what make tsan builds and runs).
add_custom_target(duvra-stress-tests)

# duvra_add_test(NAME SOURCES a.cpp b.cpp LIBS duvra_sip ... [TIMEOUT s] [LABELS l] [PREFIX p])
# PREFIX goes before every test name of the binary (a second build of the same tests).
# Label "network" (or a label containing it) for tests that bind sockets or start peers.
# Label "stress-network" for a test whose pass condition is a rate (a flood answered, a
# thousand calls placed): it runs with no other test at the same time. Give one label only:
# gtest_discover_tests spreads a list of labels over the property list; ctest's -L and -LE
# take regular expressions, so "stress-network" is selected by -L stress and by -L network.
# One GoogleTest binary; every test case in it becomes a ctest entry bounded in time.
function(duvra_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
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
  if(T_LABELS MATCHES "stress")
    add_dependencies(duvra-stress-tests ${name})
  endif()
  if(DUVRA_TEST_NETNS)
    # ctest (and the listing of the binary's tests) starts the binary through the launcher.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${DUVRA_TEST_NETNS_LAUNCHER})
    if(T_LABELS MATCHES "stress-network")
      list(APPEND props RUN_SERIAL TRUE)
    elseif(T_LABELS MATCHES "network")
      # Two of ctest's slots (-j): such a test runs the phone or the driver beside its peers
      # (kamailio, sipp, baresip, tshark) and carries media in real time, so at most half as
      # many of them run at once as there are cores; other tests fill the other slots.
      list(APPEND props PROCESSORS 2)
    endif()
  elseif(T_LABELS MATCHES "network")
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_PREFIX "${T_PREFIX}" PROPERTIES ${props})
endfunction()
