# The differential check of request framing against the http_parser C library (Debian's
# libhttp-parser-dev, which ships no CMake or pkg-config file). A test-only dependency: only
# the http_differential fuzz target and the comparator's unit test link it. Included from
# fuzz/ and tests/fuzz/, which may both be in one build.
if(TARGET fuzz_http_compare)
    return()
endif()

find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h)
find_library(HTTP_PARSER_LIBRARY http_parser)
if(NOT HTTP_PARSER_INCLUDE_DIR OR NOT HTTP_PARSER_LIBRARY)
    message(FATAL_ERROR "http_parser not found: apt-get install libhttp-parser-dev")
endif()
add_library(HttpParser::HttpParser UNKNOWN IMPORTED)
set_target_properties(HttpParser::HttpParser PROPERTIES
    IMPORTED_LOCATION ${HTTP_PARSER_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${HTTP_PARSER_INCLUDE_DIR})

vesk_library(fuzz_http_compare
    SOURCES http_compare.cpp http_frames.cpp
    HEADERS http_compare.hpp http_frames.hpp
    PUBLIC_DEPS platform_http_wire
    PRIVATE_DEPS HttpParser::HttpParser vesk_test_support)
