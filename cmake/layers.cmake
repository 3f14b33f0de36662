# vesk_layer(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per layer folder. Headers are included as "folder/name.hpp" from the
# project root, so the root is the one public include directory.
function(vesk_layer target)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE vesk_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# vesk_tests(<target> SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest executable per layer, each test registered with CTest.
function(vesk_tests target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE vesk_warnings ${ARG_DEPS} GTest::gtest GTest::gtest_main)
    set(props)
    if(ARG_LABELS)
        set(props PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 ${props})
endfunction()
