# Warnings used by every target of ours.
add_library(pelmaris_warnings INTERFACE)
target_compile_options(pelmaris_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)

# g++ 12 wrongly pairs a coroutine frame's sized delete with the global new when it inlines nested
# awaitables (the frame's own operator new is the one used), and -Wmismatched-new-delete then
# warns about right code. The targets whose coroutines trip it link this.
add_library(pelmaris_coroutine_delete_warning INTERFACE)
target_compile_options(pelmaris_coroutine_delete_warning INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

# pelmaris_library(<name> DIR <dir> [DEPS ...])
# A static library from every .cpp file of one folder: helpers add files without touching CMake.
function(pelmaris_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    # A folder whose code has not landed yet still gives a target others can link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE pelmaris_warnings)
endfunction()

# pelmaris_test(<name> DIR <dir> [DEPS ...])
# One GoogleTest executable from the .cpp files of a test folder, each test registered with CTest
# (with PELMARIS_TEST_PER_PROGRAM, the whole executable as one CTest test).
function(pelmaris_test name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                                        pelmaris_warnings)
  set_property(GLOBAL APPEND PROPERTY PELMARIS_TEST_EXECUTABLES ${name})
  if(PELMARIS_TEST_PER_PROGRAM)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
