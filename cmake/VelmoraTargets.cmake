# Shared build settings and the helpers the subsystem folders use.

set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

function(velmora_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    VELMORA_VERSION="${PROJECT_VERSION}"
    QT_NO_KEYWORDS)
endfunction()

# velmora_app_modules(CORE mod1 mod2 ... UI mod3 ...)
# Adds <module>.cpp of the calling folder to app_core (services, no widgets) or to
# app (screens). A <module>_test.cpp beside it joins app_core_tests or app_ui_tests.
function(velmora_app_modules)
  cmake_parse_arguments(ARG "" "" "CORE;UI" ${ARGN})
  foreach(m IN LISTS ARG_CORE)
    target_sources(app_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${m}.cpp)
    if(VELMORA_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${m}_test.cpp)
      target_sources(app_core_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${m}_test.cpp)
    endif()
  endforeach()
  foreach(m IN LISTS ARG_UI)
    target_sources(app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${m}.cpp)
    if(VELMORA_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${m}_test.cpp)
      target_sources(app_ui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${m}_test.cpp)
    endif()
  endforeach()
endfunction()

# Registers a GoogleTest program with CTest, one CTest test per test case.
function(velmora_register_tests target)
  set(env "TZ=America/Sao_Paulo;QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "${env}")
endfunction()

function(velmora_test_defaults target)
  velmora_target_defaults(${target})
  target_compile_definitions(${target} PRIVATE
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELMORA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock velmora_testkit)
endfunction()
