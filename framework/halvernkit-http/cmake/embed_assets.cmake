# Writes OUTPUT, a C++ source that defines the debug page's asset functions declared in
# src/errors/page/assets.hpp, each returning one built file's text as raw string literals.
#   cmake -DOUTPUT=<file.cpp> -DSTYLESHEET=<file.css> -DSCRIPT=<file.js> -P embed_assets.cmake
# The texts are written inline into the page, so a stylesheet that could close its style element
# or a script that could close (or open) a script element is refused rather than embedded.
cmake_minimum_required(VERSION 3.25)

set(delimiter "asset")
function(embed_literal file forbidden out)
  file(READ "${file}" text)
  if(text STREQUAL "")
    message(FATAL_ERROR "${file} is empty")
  endif()
  string(TOLOWER "${text}" lowered)
  foreach(word IN LISTS forbidden)
    string(FIND "${lowered}" "${word}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${file} holds `${word}` and can't be written inline in the page")
    endif()
  endforeach()
  string(FIND "${text}" ")${delimiter}\"" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string delimiter `)${delimiter}\"`")
  endif()
  set(literal "    R\"${delimiter}(${text})${delimiter}\"")
  set(${out} "${literal}" PARENT_SCOPE)
endfunction()

embed_literal("${STYLESHEET}" "</style" stylesheet)
embed_literal("${SCRIPT}" "</script;<script" script)

set(source "// Generated from the front-end build by embed_assets.cmake; not to be edited.
#include \"errors/page/assets.hpp\"

namespace halvern::errors::page::assets {

namespace {

// Arrays, not views: measuring a literal this long is past a constant expression's step limit.
constexpr char kUtilityStylesheet[] =
${stylesheet};

constexpr char kHighlighterScript[] =
${script};

}  // namespace

std::string_view utility_stylesheet() noexcept { return {kUtilityStylesheet, sizeof kUtilityStylesheet - 1}; }

std::string_view highlighter_script() noexcept { return {kHighlighterScript, sizeof kHighlighterScript - 1}; }

}  // namespace halvern::errors::page::assets
")
# Replaced only when it changed, so a rebuild of unchanged assets recompiles nothing.
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
