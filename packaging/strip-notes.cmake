# Run by CPack on the staged files before it packs them: the programs lose the compilers' .comment
# notes, which nothing reads at run time, as dh_strip removes them from Debian's own packages.
find_program(OBJCOPY objcopy REQUIRED)
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/lib/*/*")
foreach(program IN LISTS programs)
    execute_process(COMMAND ${OBJCOPY} --remove-section=.comment ${program} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "objcopy could not remove the notes of ${program}")
    endif()
endforeach()
