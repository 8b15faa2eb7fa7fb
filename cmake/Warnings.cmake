# Warnings everywhere; CI turns them into errors with -DQUILL_WERROR=ON.
option(QUILL_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
# GCC's spelling; clang (the fuzz build) has no -Wshadow=local.
add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
if(QUILL_WERROR)
    add_compile_options(-Werror)
endif()
