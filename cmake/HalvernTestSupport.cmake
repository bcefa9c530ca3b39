# Test-support libraries: what one package's tests offer every package's tests (an application to
# run tasks in, scripted servers, temporary databases), compiled once instead of into each test
# binary that uses it.
#
# halvern_test_support(<package target> [USES <test-support targets>...] [LIBRARIES <targets>...])
#
# Called in a package's CMakeLists.txt after halvern_package(), it makes `<package>-test-support`
# from the package's test-support/ directory:
#   test-support/include/halvern/testkit/…  headers (namespace halvern::testkit)
#   test-support/src/…                       sources
# The package's own test binary links it. USES names the test-support libraries it builds on, which
# every binary that links it links too. Like the packages, it is an OBJECT library: objects are not
# transitive in CMake, so binaries link test support through halvern_tests_use(), which adds the
# closure.
function(halvern_test_support package)
  cmake_parse_arguments(TS "" "" "USES;LIBRARIES" ${ARGN})
  set(target ${package}-test-support)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS test-support/src/*.cpp)
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${sources})
  target_include_directories(${target} PUBLIC test-support/include)
  target_link_libraries(${target} PUBLIC ${package} ${TS_USES} GTest::gtest ${TS_LIBRARIES})
  halvern_precompile(${target} TEST)
  halvern_unity(${target})
  # Recorded as a package's dependencies are, so halvern_package_closure() walks them.
  set_property(GLOBAL PROPERTY HALVERN_PACKAGE_DEPS_${target} ${TS_USES})
  if(TARGET ${package}-tests)
    halvern_tests_use(${package}-tests ${target})
  endif()
endfunction()

# halvern_tests_use(<test binary> <test-support targets>...): links the test-support libraries and
# those they build on.
function(halvern_tests_use binary)
  halvern_package_closure(closure ${ARGN})
  target_link_libraries(${binary} PRIVATE ${closure})
endfunction()
