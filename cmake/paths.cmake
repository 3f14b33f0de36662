# Paths the compiler writes into its output (__FILE__, std::source_location in the store's
# diagnostics, debug information) are taken relative to the project root:
# "database/pgDatabase.cpp:21" rather than the build machine's checkout, and the same objects
# from any checkout. A debugger then finds the sources with `directory <checkout>`.
add_library(vesk_paths INTERFACE)
target_compile_options(vesk_paths INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
