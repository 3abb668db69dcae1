# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the files are installed into its
# staging directory: strips the programs as Debian's dh_strip does, symbols
# and the .comment and .note sections, which only name the compilers.
file(GLOB_RECURSE novat_programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program IN LISTS novat_programs)
  execute_process(
    COMMAND "${CPACK_NOVAT_STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded "${program}"
    RESULT_VARIABLE novat_strip_result)
  if(NOT novat_strip_result EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed: ${novat_strip_result}")
  endif()
endforeach()
