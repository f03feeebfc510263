# The interface's unit tests (Vitest) run as one CTest test, so one summary covers everything.
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  find_program(NPM npm REQUIRED)
  add_test(NAME ui_unit_tests COMMAND ${NPM} test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui_unit_tests PROPERTIES TIMEOUT 600)
endif()
