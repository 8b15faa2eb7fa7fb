# QUILL_SANITIZE=address   -> ASan + UBSan
# QUILL_SANITIZE=thread    -> TSan
set(QUILL_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(NOT QUILL_SANITIZE STREQUAL "")
    # -O1, as both sanitizers advise: it costs a quarter less compile time
    # than -O2 and keeps every check (the default build tests the -O2 code).
    add_compile_options(-O1)
endif()
if(QUILL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(QUILL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT QUILL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUILL_SANITIZE must be empty, address or thread")
endif()
if(NOT QUILL_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis gives false "may be used uninitialized" reports on
    # std::variant and std::optional once sanitizer checks are inlined.
    add_compile_options(-Wno-maybe-uninitialized)
endif()
