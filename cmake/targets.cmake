# One function per kind of target: a layer's library (vesk_layer), a library over some files of
# a folder (vesk_library), a header-only target (vesk_header_target), a GoogleTest executable
# (vesk_tests) and a libFuzzer executable (vesk_fuzzer). Paths of sources and headers are taken
# from the folder of the calling list file.
#
# Headers are included as "folder/name.hpp", paths from the project root. The root itself is
# no target's include directory: each target gets an include root of its own in the build
# tree that holds links to its own files alone, PUBLIC, so that it reaches what links it. A
# file therefore reaches the headers of the targets it links (directly or through a PUBLIC
# dependency) and no others; an include of any other header fails to compile instead of
# depending on convention. scripts/check-includes refuses the one way around it, "../".

# vesk_include_root(<var> <target> <path>...)
# Makes the include root of <target> with a link to each <path> (a folder or a file, relative
# to the project root) and sets <var> to it. Made anew at each configure, so a path dropped
# since leaves no link behind.
function(vesk_include_root var target)
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${root})
    foreach(path IN LISTS ARGN)
        cmake_path(GET path PARENT_PATH parent)
        file(MAKE_DIRECTORY ${root}/${parent})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
    endforeach()
    set(${var} ${root} PARENT_SCOPE)
endfunction()

# Sets <var> to each <path>, given from the folder of the calling list file, as a path from
# the project root; "." is that folder itself.
function(vesk_from_root var)
    set(paths)
    foreach(path IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${CMAKE_CURRENT_LIST_DIR} NORMALIZE)
        file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
        list(APPEND paths ${path})
    endforeach()
    set(${var} ${paths} PARENT_SCOPE)
endfunction()

# vesk_library(<target> SOURCES ... HEADERS ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...]
#              [PUBLIC_DEFINITIONS ...] [PRIVATE_DEFINITIONS ...])
# A static library. Its include root holds its HEADERS (files or folders) and not the rest of
# their folder: the start-up wiring, the test plumbing, the fuzz targets' comparator, and the
# face of a layer whose folder holds other targets too (platform_http).
function(vesk_library target)
    cmake_parse_arguments(ARG "" ""
        "SOURCES;HEADERS;PUBLIC_DEPS;PRIVATE_DEPS;PUBLIC_DEFINITIONS;PRIVATE_DEFINITIONS" ${ARGN})
    vesk_from_root(headers ${ARG_HEADERS})
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
    vesk_include_root(root ${target} ${headers})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE vesk_warnings ${ARG_PRIVATE_DEPS})
    target_compile_definitions(${target} PUBLIC ${ARG_PUBLIC_DEFINITIONS}
                                         PRIVATE ${ARG_PRIVATE_DEFINITIONS})
endfunction()

# vesk_layer(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] ...)
# The library of a layer folder (cmake/layers.txt): a vesk_library whose include root holds
# the whole folder.
function(vesk_layer target)
    vesk_library(${target} HEADERS . ${ARGN})
endfunction()

# vesk_header_target(<target> HEADERS ... [DEPS ...])
# A header-only INTERFACE library over some headers, or a folder of them; its include root
# holds those and not the rest of their folder.
function(vesk_header_target target)
    cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
    vesk_from_root(headers ${ARG_HEADERS})
    vesk_include_root(root ${target} ${headers})
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
endfunction()

# vesk_tests(<target> SOURCES ... DEPS ... [ROOT <path>...] [LABELS ...] [PROPERTIES ...]
#            [RUNS <target>...])
# A GoogleTest executable, each of its tests registered with CTest with the LABELS and the
# other test PROPERTIES given (name value ...). Tests reach the product's headers through the
# layers they link, and their own helpers as "tests/..." through a private include root:
# the whole of tests/ unless ROOT names its paths (from the project root). RUNS names the
# programs the tests start as child processes, built before them.
function(vesk_tests target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ROOT;LABELS;PROPERTIES;RUNS" ${ARGN})
    if(ARG_ROOT)
        vesk_include_root(root ${target} ${ARG_ROOT})
    else()
        vesk_include_root(root vesk_tests tests)
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${root})
    target_link_libraries(${target} PRIVATE vesk_warnings ${ARG_DEPS} GTest::gtest GTest::gtest_main)
    if(ARG_RUNS)
        add_dependencies(${target} ${ARG_RUNS})
    endif()
    set(props ${ARG_PROPERTIES})
    if(ARG_LABELS)
        list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    if(props)
        set(props PROPERTIES ${props})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 ${props})
endfunction()

# vesk_fuzzer(<name> DEPS ...)
# The libFuzzer executable <name>_fuzzer of fuzz/<name>.cpp, built by the `fuzz` preset (clang)
# and run by fuzz/run. The libraries it tests are compiled with coverage instrumentation
# (-fsanitize=fuzzer-no-link, from the preset); only these executables link libFuzzer's main.
# Their own helpers are reached as "fuzz/...".
function(vesk_fuzzer name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    vesk_include_root(root vesk_fuzzers fuzz)
    add_executable(${name}_fuzzer ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
    target_include_directories(${name}_fuzzer PRIVATE ${root})
    target_link_libraries(${name}_fuzzer PRIVATE vesk_warnings ${ARG_DEPS})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
endfunction()
