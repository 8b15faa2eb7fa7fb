# Warnings everywhere; CI turns them into errors with -DQUILL_WERROR=ON.
option(QUILL_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(QUILL_WERROR)
    add_compile_options(-Werror)
endif()
