# The interface's unit tests (Vitest) run as one CTest test, so one summary covers everything.
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  find_program(NPM npm REQUIRED)
  add_test(NAME ui_unit_tests COMMAND ${NPM} test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  # The limit only catches a hang: with every core busy the suite takes several times its quiet minute.
  set_tests_properties(ui_unit_tests PROPERTIES TIMEOUT 1800)
endif()
