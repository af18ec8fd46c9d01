# The golden-picture comparison reads the reference files from the source tree.
target_compile_definitions(duvra_support PRIVATE DUVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                 DUVRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
