# novat_module(NAME [DEPS lib...] [TEST_DEPS lib...] [EXCLUDE file.cc...])
#
# One library per source folder: every *.cc in the folder except *_test.cc,
# main.cc and the files named after EXCLUDE (built into a library of their own
# by the caller). Each *_test.cc beside the code becomes its own GoogleTest program, so a
# module's tests build and run without the rest of the tree.
function(novat_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "(_test|/main)\\.cc$")
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(NOVAT_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
    foreach(test_src ${tests})
      get_filename_component(test_name ${test_src} NAME_WE)
      novat_add_test(${test_name} ${test_src} LIBS ${name} ${ARG_TEST_DEPS})
    endforeach()
  endif()
endfunction()

# novat_add_test(NAME source... LIBS lib...)
function(novat_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} novat_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    NOVAT_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    NOVAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NOVAT_VERSION="${PROJECT_VERSION}")
  # In a cross build CTest starts each test through the emulator, and the
  # end-to-end tests start the binary through it too (tests/process.h).
  set(emulation "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
    set(emulation ENVIRONMENT_MODIFICATION "NOVAT_BIN_EMULATOR=set:${emulator}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "NOVAT_BIN=$<TARGET_FILE:novat-build-sign>" ${emulation})
endfunction()
