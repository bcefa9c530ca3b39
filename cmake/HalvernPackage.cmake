# Precompiled headers: the standard library and third-party headers that most units include are
# parsed once per build instead of once per unit. Every unit of a package, application or benchmark
# reuses the core package's PCH and every test unit reuses the core tests' PCH: their flags and
# definitions are the same within each group, which GCC requires of a reused PCH (-Winvalid-pch
# tells when they are not). The header self-compile targets have a smaller PCH of their own (below).
set(HALVERN_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <concepts> <cstddef> <cstdint> <cstdio> <cstdlib>
  <exception> <expected> <filesystem> <functional> <limits> <map> <memory> <mutex> <optional>
  <source_location> <span> <string> <string_view> <system_error> <type_traits> <typeindex>
  <utility> <variant> <vector>
  <fmt/format.h>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/experimental/concurrent_channel.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp>
  <boost/beast/core/flat_buffer.hpp> <boost/beast/core/tcp_stream.hpp>
  <boost/beast/http/read.hpp> <boost/beast/http/string_body.hpp> <boost/beast/http/write.hpp>)
set(HALVERN_TEST_PCH_HEADERS ${HALVERN_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)

# The header self-checks' PCH: only the standard library and fmt, which nearly every public header
# reaches through `halvern/error.hpp` and which are most of the parse of a header alone (110k of
# the 116k lines of `config/config.hpp`). Measured on 24 headers, each check took half the CPU time
# with it (20 s against 43 s in all; loading the 96 MB file costs a tiny header 0.3 s). It is on
# whatever HALVERN_PCH says. The checks still fail for a framework or third-party header that a
# public header uses without including it; a standard header it misses passes only where fmt or
# the rest of this list brings it in.
set(HALVERN_HEADER_CHECK_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <concepts> <cstddef> <cstdint> <exception> <expected>
  <filesystem> <functional> <limits> <map> <memory> <mutex> <optional> <span> <string>
  <string_view> <system_error> <type_traits> <typeindex> <utility> <variant> <vector>
  <fmt/format.h>)

# halvern_precompile(<target> LIBRARY|TEST): the first target of each group builds the group's
# PCH, the others reuse it.
function(halvern_precompile target group)
  if(NOT HALVERN_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY HALVERN_PCH_OWNER_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  elseif(group STREQUAL "TEST")
    target_precompile_headers(${target} PRIVATE ${HALVERN_TEST_PCH_HEADERS})
    set_property(GLOBAL PROPERTY HALVERN_PCH_OWNER_${group} ${target})
  else()
    target_precompile_headers(${target} PRIVATE ${HALVERN_PCH_HEADERS})
    set_property(GLOBAL PROPERTY HALVERN_PCH_OWNER_${group} ${target})
  endif()
endfunction()

# halvern_precompile_header_checks(<target>): the first header-check target builds the checks' PCH,
# the others reuse it (their flags are the same; -Winvalid-pch says when GCC refuses it). ccache
# caches a unit that uses a PCH only when the PCH shows in its preprocessed output and it is told to
# be sloppy about the PCH's defines and time macros.
function(halvern_precompile_header_checks target)
  get_property(owner GLOBAL PROPERTY HALVERN_PCH_OWNER_HEADER_CHECKS)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${HALVERN_HEADER_CHECK_PCH_HEADERS})
    set_property(GLOBAL PROPERTY HALVERN_PCH_OWNER_HEADER_CHECKS ${target})
  endif()
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  # With HALVERN_PCH the global launcher and options say this already.
  if(NOT HALVERN_PCH AND CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL CCACHE_PROGRAM)
    target_compile_options(${target} PRIVATE -fpch-preprocess)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

# halvern_unity(<target>): compiles the target's sources in unity batches when HALVERN_UNITY is on.
# Sources that set SKIP_UNITY_BUILD_INCLUSION stay units of their own. A batch is a run of the
# sources in their (alphabetical) order, so files of one directory share one: the model tests that
# instantiate the same models' templates do that once per batch. Dealt out round-robin instead, the
# database tests' batches were more even (46-70 s instead of 25-78 s) but took 20% more CPU time.
function(halvern_unity target)
  if(HALVERN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALVERN_UNITY_BATCH})
    # g++ takes a type from an anonymous namespace of an included source file for one of a header's,
    # and warns when a template instance from a header holds it; in a batch every source is included.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# halvern_package(NAME <short> [DEPENDS <short>...] [LIBRARIES <targets>...] [COLD <globs>...])
#
# Makes the framework package `halvernkit-<short>` (or the directory's own name for packages that
# are not called halvernkit-*) from the directory it is called in:
#   include/  public headers (PUBLIC include path)
#   src/      sources, globbed; private headers beside them
#   tests/    *_test.cpp, one GoogleTest binary `<package>-tests` registered with CTest
# Packages are OBJECT libraries so that no static registrar is dropped by the linker. Objects are
# not transitive in CMake, so executables link packages through halvern_link_packages(), which
# adds the whole dependency closure.
#
# COLD names the sources (globs under the package's directory) that run once per process, at
# start-up or for a console command, and never for a request: they form `<package>-cold`, compiled
# for size in the optimised builds. A short command runs little else, so the less room that code
# takes, the fewer pages of the executable it has resident.
function(halvern_package)
  cmake_parse_arguments(PKG "" "NAME;TARGET" "DEPENDS;LIBRARIES;COLD" ${ARGN})
  if(PKG_TARGET)
    set(target ${PKG_TARGET})
  else()
    set(target halvernkit-${PKG_NAME})
  endif()
  set(dep_targets)
  foreach(dep IN LISTS PKG_DEPENDS)
    get_property(dep_target GLOBAL PROPERTY HALVERN_PACKAGE_TARGET_${dep})
    if(NOT dep_target)
      message(FATAL_ERROR "package ${target} depends on `${dep}`, which is not defined before it")
    endif()
    list(APPEND dep_targets ${dep_target})
  endforeach()
  set_property(GLOBAL PROPERTY HALVERN_PACKAGE_TARGET_${PKG_NAME} ${target})
  set_property(GLOBAL PROPERTY HALVERN_PACKAGE_DEPS_${target} ${dep_targets})

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS src/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS include/*.hpp)
  set(cold)
  if(PKG_COLD)
    file(GLOB cold CONFIGURE_DEPENDS ${PKG_COLD})
    list(REMOVE_ITEM sources ${cold})
  endif()
  if(sources)
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PUBLIC include PRIVATE src)
    target_link_libraries(${target} PUBLIC ${dep_targets} ${PKG_LIBRARIES})
    halvern_precompile(${target} LIBRARY)
    halvern_unity(${target})
    if(cold)
      # No PCH: one made with -O2 defines other macros than a unit compiled with -Os.
      add_library(${target}-cold OBJECT ${cold})
      target_include_directories(${target}-cold PRIVATE src)
      target_link_libraries(${target}-cold PUBLIC ${target})
      target_compile_options(${target}-cold PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Os>)
      halvern_unity(${target}-cold)
      set_property(GLOBAL PROPERTY HALVERN_PACKAGE_COLD_${target} ${target}-cold)
    endif()
  else()
    # Until the package has sources it only carries include paths and usage requirements.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE include)
    target_link_libraries(${target} INTERFACE ${dep_targets} ${PKG_LIBRARIES})
  endif()
  add_library(halvern::${PKG_NAME} ALIAS ${target})

  # Each public header compiled alone: `cmake --build build --target <package>-headers`, or
  # `--target headers` for every package's (which `make test` builds). Each is also recorded as
  # this package's, for the include check of the packages after it.
  if(headers)
    set(checks)
    foreach(header IN LISTS headers)
      file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}/include" "${header}")
      set_property(GLOBAL PROPERTY "HALVERN_HEADER_OWNER_${rel}" ${target})
      string(MAKE_C_IDENTIFIER "${rel}" id)
      set(check "${CMAKE_CURRENT_BINARY_DIR}/header_checks/${id}.cpp")
      file(CONFIGURE OUTPUT "${check}" CONTENT "#include <${rel}>\n")
      list(APPEND checks "${check}")
    endforeach()
    add_library(${target}-headers OBJECT EXCLUDE_FROM_ALL ${checks})
    # The package's usage requirements (its include paths and those of its public dependencies,
    # definitions, options) without a dependency on its library: a header is checked without the
    # package being compiled first.
    target_include_directories(${target}-headers PRIVATE $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target}-headers PRIVATE $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
    target_compile_options(${target}-headers PRIVATE $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_OPTIONS>)
    halvern_precompile_header_checks(${target}-headers)
    set_property(GLOBAL APPEND PROPERTY HALVERN_HEADER_CHECKS ${target}-headers)
    set_property(GLOBAL APPEND PROPERTY HALVERN_PUBLIC_HEADERS ${headers})
    set_property(GLOBAL APPEND PROPERTY HALVERN_HEADER_PACKAGES ${target})
  endif()

  if(sources OR headers)
    halvern_check_includes(${target} "${dep_targets}")
  else()
    set_property(GLOBAL PROPERTY HALVERN_PACKAGE_EMPTY_${target} TRUE)
  endif()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS tests/*_test.cpp)
  if(tests)
    file(GLOB_RECURSE test_support CONFIGURE_DEPENDS tests/support/*.cpp)
    add_executable(${target}-tests ${tests} ${test_support})
    target_include_directories(${target}-tests PRIVATE tests src)
    halvern_link_packages(${target}-tests ${target})
    target_link_libraries(${target}-tests PRIVATE GTest::gmock GTest::gtest_main)
    halvern_precompile(${target}-tests TEST)
    halvern_unity(${target}-tests)
    gtest_discover_tests(${target}-tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" PROPERTIES LABELS unit)
  endif()
endfunction()

# halvern_check_includes(<target> <dependency targets>): the package's public headers and sources
# include the public headers of the package itself and of the packages its DEPENDS names, and its
# DEPENDS names only packages it includes (or placeholders that have no sources or headers yet).
# Configuring fails with the list of what breaks that. One grep a package: a few milliseconds.
function(halvern_check_includes target deps)
  execute_process(COMMAND grep -rshoE "^#include <(halvern|vite)/[^>]+>" include src
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE lines)
  string(REGEX MATCHALL "<[^>]+>" included "${lines}")
  list(REMOVE_DUPLICATES included)
  set(unused ${deps})
  set(problems)
  foreach(header IN LISTS included)
    string(REGEX REPLACE "^<(.*)>$" "\\1" path "${header}")
    get_property(owner GLOBAL PROPERTY "HALVERN_HEADER_OWNER_${path}")
    if(owner STREQUAL target)
      continue()
    elseif(NOT owner)
      list(APPEND problems "includes <${path}>, which no package before it has")
    elseif(NOT owner IN_LIST deps)
      list(APPEND problems "includes <${path}> of ${owner}, which its DEPENDS doesn't name")
    else()
      list(REMOVE_ITEM unused ${owner})
    endif()
  endforeach()
  foreach(dep IN LISTS unused)
    get_property(empty GLOBAL PROPERTY HALVERN_PACKAGE_EMPTY_${dep})
    if(NOT empty)
      list(APPEND problems "names ${dep} in its DEPENDS but includes none of its headers")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "package ${target}:\n  ${text}")
  endif()
endfunction()

# The dependency closure of the given package targets, dependencies first.
function(halvern_package_closure out)
  set(result)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST result)
      continue()
    endif()
    list(PREPEND result ${current})
    get_property(deps GLOBAL PROPERTY HALVERN_PACKAGE_DEPS_${current})
    list(APPEND pending ${deps})
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The packages' cold parts link after every package: where a cold unit and another share an inline
# or template function, the linker keeps the first copy it meets, so the code that requests run
# keeps the one optimised for speed.
function(halvern_link_packages target)
  halvern_package_closure(closure ${ARGN})
  set(cold)
  foreach(package IN LISTS closure)
    get_property(part GLOBAL PROPERTY HALVERN_PACKAGE_COLD_${package})
    list(APPEND cold ${part})
  endforeach()
  target_link_libraries(${target} PRIVATE ${closure} ${cold})
endfunction()

# mimalloc replaces C++ new/delete only: libc.so.6 goes first in DT_NEEDED so that malloc, and with
# it SQLite's heap, stays glibc's. Sanitizer builds keep the sanitizer's allocator.
# The replacement is compiled once, as an object library every such executable links.
function(halvern_use_mimalloc target)
  if(NOT HALVERN_SANITIZE)
    if(NOT TARGET halvern-mimalloc-new-delete)
      add_library(halvern-mimalloc-new-delete OBJECT "${PROJECT_SOURCE_DIR}/cmake/mimalloc_new_delete.cpp")
      target_link_libraries(halvern-mimalloc-new-delete PRIVATE mimalloc)
    endif()
    target_link_libraries(${target} PRIVATE halvern-mimalloc-new-delete
      "-Wl,--push-state,--no-as-needed,-lc,--pop-state" mimalloc)
  endif()
endfunction()
