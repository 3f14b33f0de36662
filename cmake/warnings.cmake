add_library(vesk_warnings INTERFACE)
# Only warnings the code is clean of, so that each new one stands out. -Wnull-dereference is
# not among them: it fires inside Asio's headers alone, where we cannot act on it.
target_compile_options(vesk_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wimplicit-fallthrough -Wold-style-cast -Wcast-align
    -Wunused -Wdouble-promotion -Wformat=2 -Wmisleading-indentation
    # Known to GCC only; clang (the fuzz preset) would refuse them as unknown options.
    $<$<CXX_COMPILER_ID:GNU>:-Wduplicated-cond -Wduplicated-branches -Wlogical-op -Wuseless-cast>
    $<$<BOOL:${VESK_WERROR}>:-Werror>)
# Every target links this one, so it brings the project-relative paths to all of them.
target_link_libraries(vesk_warnings INTERFACE vesk_paths)
