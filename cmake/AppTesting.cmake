include(GoogleTest)

# One test executable per area. An area is a list of folders under tests/; every *_test.cpp in them
# belongs to it, and its ctest names start with the area ("foundation.ResultTest.Equality").
#   app_test_area(NAME foundation DIRS core/errors core/utils [DISPLAY])
# DISPLAY runs the executable under Xvfb and a private session bus.
function(app_test_area)
  cmake_parse_arguments(AREA "DISPLAY" "NAME" "DIRS" ${ARGN})
  set(sources)
  foreach(dir ${AREA_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(target ${AREA_NAME}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE app test_support GTest::gtest GTest::gmock)
  target_precompile_headers(${target} REUSE_FROM test_support)
  set(env "QT_QPA_PLATFORM=offscreen" "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "APP_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(AREA_DISPLAY)
    set(launcher xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --)
    set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
            "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" "APP_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${AREA_NAME}." DISCOVERY_TIMEOUT 120
                       DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()
