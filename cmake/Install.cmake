# What `cmake --install` puts where, and the Debian package (`cpack -G DEB`).
#
#   PREFIX/bin/quillproof                      the program
#   PREFIX/lib/quillproof/lib*.so*             the host library and every component
#   PREFIX/lib/quillproof/grammalecte-pool.py  the private server's launcher
#   PREFIX/share/man/man1/quillproof.1.gz      the manual page
#   PREFIX/share/doc/quillproof/               README and an example settings file
#
# Nothing is found through an environment variable or the build tree: the
# program's RUNPATH and its component lookup (app/ComponentLoader.cxx, which
# must agree with QUILL_LIBRARY_DIR) are relative to the program's own file,
# so the prefix can be anywhere. Install rules without a COMPONENT belong to
# Runtime, which is what the package holds; headers and the CMake export of
# the host library are Development, for `cmake --install` only.

# Every component library found in these folders (and below) is installed
# beside the host library and built by the `quillproof_runtime` target, so a
# new component needs no rule of its own.
function(quill_component_libraries out)
    set(libraries)
    foreach(dir ${ARGN})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target ${targets})
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
                list(APPEND libraries ${target})
            endif()
        endforeach()
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        if(subdirs)
            quill_component_libraries(below ${subdirs})
            list(APPEND libraries ${below})
        endif()
    endforeach()
    set(${out} ${libraries} PARENT_SCOPE)
endfunction()

quill_component_libraries(QUILL_COMPONENTS
    ${PROJECT_SOURCE_DIR}/lingucomponent ${PROJECT_SOURCE_DIR}/tools/quillproof)

foreach(component ${QUILL_COMPONENTS})
    set_target_properties(${component} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${component} LIBRARY DESTINATION ${QUILL_LIBRARY_DIR})
endforeach()

# Found like the components (ServerRunner::defaultLauncher).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/quillproof/app/server/grammalecte-pool.py
    DESTINATION ${QUILL_LIBRARY_DIR})

set_target_properties(quillproof PROPERTIES INSTALL_RPATH "$ORIGIN/../${QUILL_LIBRARY_DIR}")
install(TARGETS quillproof RUNTIME DESTINATION bin)

# Debian wants manual pages compressed, without a time stamp.
set(QUILL_MANUAL ${PROJECT_SOURCE_DIR}/docs/quillproof.1)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/quillproof.1.gz
    COMMAND gzip -9 -n -c ${QUILL_MANUAL} > ${PROJECT_BINARY_DIR}/quillproof.1.gz
    DEPENDS ${QUILL_MANUAL}
    COMMENT "Compressing the manual page")
add_custom_target(quillproof_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/quillproof.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/quillproof.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/examples/quillproof.toml
    DESTINATION share/doc/quillproof)

# What the program needs to run, and nothing else: what ./quillproof builds.
add_custom_target(quillproof_runtime)
add_dependencies(quillproof_runtime quillproof korvelhost quillproof_manual ${QUILL_COMPONENTS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillproof)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "French grammar checker for text files, using Grammalecte")
set(CPACK_PACKAGE_DESCRIPTION
    "quillproof checks French text files for grammar, agreement and typography\n"
    "mistakes through a Grammalecte server, which it starts itself when none is\n"
    "configured, and reports them like a compiler: file, line, column, message\n"
    "and suggestions, or as JSON for tools.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "Quillwork proofreading developers <proofreading@quillwork.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Runtime;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
# Library dependencies (libcurl and the rest) come from dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/host)
# The server the program starts, and the dictionaries of the spelling checker.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "grammalecte-cli, hunspell-fr, hunspell-en-us")
include(CPack)
