# One test executable per area. An area is a list of folders under tests/; every *_test.cpp in them
# belongs to it. An executable runs as a few processes at most: ctest runs it as SHARDS shards
# (gtest's own sharding) in parallel, and each shard writes its results to
# test-results/<area>.<shard>.json, which ./dev test reads to name failures and slow tests as
# "area.Suite.Test".
#   app_test_area(NAME foundation DIRS core/errors core/utils [EXCLUDE core/utils/sub] [SHARDS 2] [DISPLAY])
# EXCLUDE leaves out folders below DIRS that another area runs. DISPLAY runs the executable under
# Xvfb and a private session bus.
set(APP_TEST_RESULTS_DIR ${CMAKE_BINARY_DIR}/test-results)
# The sanitizer options of every test process. intercept_tls_get_addr=0: this compiler's runtime
# takes a block of dynamic TLS that starts 16 bytes past a page boundary for one with a header of an
# old C library, reads its bounds from the two words before it (the allocator's own chunk header)
# and the leak check at exit then dies reading from there, failing a process whose tests passed.
# Without the guess the blocks are still found through the C library's thread vector, an allocation
# that points at them.
set(APP_TEST_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0")

function(app_test_area)
  cmake_parse_arguments(AREA "DISPLAY" "NAME;SHARDS" "DIRS;EXCLUDE" ${ARGN})
  set(sources)
  foreach(dir ${AREA_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(dir ${AREA_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(NOT AREA_SHARDS)
    set(AREA_SHARDS 1)
  endif()
  set(target ${AREA_NAME}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE app test_support)
  set(env "ASAN_OPTIONS=${APP_TEST_ASAN_OPTIONS}"
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" "GTEST_TOTAL_SHARDS=${AREA_SHARDS}")
  set(launcher)
  if(AREA_DISPLAY)
    # The bus starts no service on demand (see tests/support/session_bus.conf).
    set(launcher xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session
        --config-file=${CMAKE_SOURCE_DIR}/tests/support/session_bus.conf --)
  else()
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  math(EXPR last "${AREA_SHARDS} - 1")
  foreach(index RANGE ${last})
    if(AREA_SHARDS EQUAL 1)
      set(name ${AREA_NAME})
    else()
      math(EXPR number "${index} + 1")
      set(name ${AREA_NAME}.${number}of${AREA_SHARDS})
    endif()
    add_test(NAME ${name}
             COMMAND ${launcher} $<TARGET_FILE:${target}> --gtest_output=json:${APP_TEST_RESULTS_DIR}/${AREA_NAME}.${index}.json)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env};GTEST_SHARD_INDEX=${index}" TIMEOUT 900 LABELS ${AREA_NAME})
  endforeach()
endfunction()
