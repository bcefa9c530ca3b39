# Writes OUTPUT, a C++ source that defines `halvern::view::framework_views()`: the framework's own
# views under SOURCE_DIR, by relative path, as raw string literals.
#   cmake -DOUTPUT=<file.cpp> -DSOURCE_DIR=<resources/views> -P embed_views.cmake
cmake_minimum_required(VERSION 3.25)

set(delimiter "view")
file(GLOB_RECURSE views RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.html")
list(SORT views)
set(entries "")
foreach(view IN LISTS views)
  file(READ "${SOURCE_DIR}/${view}" text)
  string(FIND "${text}" ")${delimiter}\"" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${view} holds the raw string delimiter `)${delimiter}\"`")
  endif()
  string(APPEND entries "        {\"${view}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()

set(source "// Generated from resources/views by embed_views.cmake; not to be edited.
#include <halvern/view/framework_views.hpp>

namespace halvern::view {

const config::EmbeddedDir& framework_views() {
    static const config::EmbeddedDir dir{
        \"${SOURCE_DIR}\",
        {
${entries}        },
    };
    return dir;
}

}  // namespace halvern::view
")
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
