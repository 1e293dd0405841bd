# Wine end-to-end tests. Every test runs in its own copy of one template prefix
# that the fixture test "wine_template" makes once per test run.
set(YM_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template)
set(YM_WINE_IN_PREFIX ${PROJECT_SOURCE_DIR}/scripts/wine/in-prefix.sh)

if(NOT TEST wine_template)
  add_test(NAME wine_template
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine/make-template.sh ${YM_WINE_TEMPLATE})
  set_tests_properties(wine_template PROPERTIES FIXTURES_SETUP wine LABELS wine TIMEOUT 300)
  # The runner every other Wine test goes through: exit codes and clean-up.
  add_test(NAME wine_in_prefix
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine/in-prefix-test.sh ${YM_WINE_IN_PREFIX} ${YM_WINE_TEMPLATE})
  set_tests_properties(wine_in_prefix PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300)
endif()

# ym_add_wine_test(NAME name COMMAND cmd args...): cmd runs with WINEPREFIX set
# to a fresh copy of the template prefix.
function(ym_add_wine_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND ${YM_WINE_IN_PREFIX} ${YM_WINE_TEMPLATE} ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300)
endfunction()
