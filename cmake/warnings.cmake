add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wconversion -Wimplicit-fallthrough
    $<$<BOOL:${VESK_WERROR}>:-Werror>)
