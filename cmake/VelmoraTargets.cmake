# Shared build settings and the helpers the subsystem folders use.

set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# Linking: LLVM's lld where it is installed (scripts/install-deps installs it): it links
# libapp.so and the test programs, whose objects carry the programs' debug info, in a
# fraction of the time of the default linker. Without it the default linker serves.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" VELMORA_HAVE_LLD)
if(VELMORA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Static libraries are thin archives: the archive names the objects instead of copying
# them, so the services' debug info is not written a second time into libapp_core.a
# before every program that links it reads it again.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Debug info of the programs in RelWithDebInfo: -g1 (after the configuration's -g, so it
# wins) keeps function names and line tables, inlined frames included, which is what a
# crash report's backtrace needs to be read with addr2line; it drops local variables and
# types, which cost about a fifth of each -O2 compile. Optimisation stays -O2.
set(VELMORA_PROGRAM_DEBUG_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-g1>")

function(velmora_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS} ${VELMORA_PROGRAM_DEBUG_OPTIONS})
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

# Registers a GoogleTest program with CTest: one CTest test per chunk of at most eight
# cases of one suite (cmake/VelmoraTestChunks.cmake), listed when CTest runs, after the
# program was built. `ctest -R <Suite>` runs a suite; one case runs with the program's own
# --gtest_filter.
# velmora_register_tests(target [BRAZILIAN_LOCALE_RUN]): with the option, every chunk
# runs a second time as "pt_BR/<suite>" under a Brazilian desktop's locale (pt_BR.UTF-8:
# decimal comma in the C library), which the program's test main takes over from the
# environment as the app does; its main also refuses to run when that locale is missing.
set(VELMORA_TEST_CHUNK 8 CACHE STRING "The most test cases of one suite one CTest test runs")
# A chunk's time limit: eight cases of a kill-at-every-point suite on two loaded cores.
set(VELMORA_TEST_CHUNK_TIMEOUT 900)
function(velmora_register_tests target)
  cmake_parse_arguments(ARG "BRAZILIAN_LOCALE_RUN" "" "" ${ARGN})
  set(runs "|TZ=America/Sao_Paulo,QT_QPA_PLATFORM=offscreen,LC_ALL=C.UTF-8")
  if(ARG_BRAZILIAN_LOCALE_RUN)
    list(APPEND runs "pt_BR/|TZ=America/Sao_Paulo,QT_QPA_PLATFORM=offscreen,LANG=pt_BR.UTF-8,LC_ALL=pt_BR.UTF-8,VELMORA_TEST_LOCALE=pt_BR.UTF-8")
  endif()
  set(include "")
  foreach(run IN LISTS runs)
    string(FIND "${run}" "|" bar)
    string(SUBSTRING "${run}" 0 ${bar} prefix)
    math(EXPR after "${bar} + 1")
    string(SUBSTRING "${run}" ${after} -1 env)
    string(MAKE_C_IDENTIFIER "${prefix}" tag)
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_${tag}chunks_of_${VELMORA_TEST_CHUNK}.cmake")
    string(APPEND include
      "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
      "  if(NOT EXISTS \"${list_file}\" OR NOT \"${list_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
      "     NOT \"${list_file}\" IS_NEWER_THAN \"${PROJECT_SOURCE_DIR}/cmake/VelmoraTestChunks.cmake\")\n"
      "    execute_process(COMMAND \"${CMAKE_COMMAND}\" -D \"EXE=$<TARGET_FILE:${target}>\" -D \"PREFIX=${prefix}\"\n"
      "      -D CHUNK=${VELMORA_TEST_CHUNK} -D TIMEOUT=${VELMORA_TEST_CHUNK_TIMEOUT} -D \"ENV=${env}\"\n"
      "      -D \"OUT=${list_file}\" -P \"${PROJECT_SOURCE_DIR}/cmake/VelmoraTestChunks.cmake\"\n"
      "      RESULT_VARIABLE status)\n"
      "    if(NOT status EQUAL 0)\n"
      "      add_test(${target}_${tag}LIST_FAILED ${target}_${tag}LIST_FAILED)\n"
      "    endif()\n"
      "  endif()\n"
      "  include(\"${list_file}\" OPTIONAL)\n"
      "else()\n"
      "  add_test(${target}_${tag}NOT_BUILT ${target}_${tag}NOT_BUILT)\n"
      "endif()\n")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_chunks_include.cmake" CONTENT "${include}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${target}_chunks_include.cmake")
endfunction()

# The libraries of the programs (app_core, app, engine_core) are unity builds too, in
# batches of eight files: at -O2 most of a file's compile time went into the templates of
# nlohmann::json, Qt and the standard library that every file instantiates and optimises
# again; a batch does that once. As in the tests, helpers in a file's anonymous namespace
# need names no other file of the library uses, and a file that cannot share a batch sets
# SKIP_UNITY_BUILD_INCLUSION.
#
# A batch holds files of one folder only, and a file's batch within its folder follows
# from a hash of its name (a folder of n files has ceil(n/8) batches). A file added,
# renamed or removed so changes the batch of no file in another folder, and of no other
# file of its folder unless the folder's batch count changes: batches cut by position
# moved every later file and made unrelated helper names meet.
set(VELMORA_PROGRAM_UNITY_BATCH 8)

function(velmora_unity_library target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # The groups are made once every folder has added its sources.
  # (A deferred call's arguments are read when it runs, so the name is put in now.)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL velmora_unity_groups [[${target}]])")
endfunction()

function(velmora_unity_groups target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(base ${target} SOURCE_DIR)
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(file ${source} ABSOLUTE BASE_DIR ${base})
    get_filename_component(folder ${file} DIRECTORY)
    string(MD5 key ${folder})
    list(APPEND folders ${key})
    list(APPEND files_${key} ${file})
    set(name_${key} ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(key IN LISTS folders)
    list(LENGTH files_${key} count)
    math(EXPR batches "(${count} + ${VELMORA_PROGRAM_UNITY_BATCH} - 1) / ${VELMORA_PROGRAM_UNITY_BATCH}")
    get_filename_component(label ${name_${key}} NAME)
    foreach(file IN LISTS files_${key})
      get_filename_component(name ${file} NAME)
      string(MD5 hash ${name})
      string(SUBSTRING ${hash} 0 6 hash)
      math(EXPR batch "0x${hash} % ${batches}")
      set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${label}_${batch}")
    endforeach()
  endforeach()
endfunction()

# Test programs and the test kit are compiled with less optimisation and debug info than
# the programs (which keep RelWithDebInfo's -O2 -g): their code is mostly test bodies
# that run once, and compiling it was most of a cold build. The services and the engine
# they test are the programs' own objects, built with the programs' flags.
set(VELMORA_TEST_COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-Og;-g1>")

# Test programs are also built as unity builds: batches of eight test files compiled as
# one, so gtest, nlohmann::json and Qt templates are compiled once per batch instead of
# once per file (about half the compile time of engine_tests). Helpers in a test file's
# anonymous namespace therefore need names no other test file of the program uses; a
# file that cannot share a batch sets SKIP_UNITY_BUILD_INCLUSION.
set(VELMORA_TEST_UNITY_BATCH 8)

# Test peers and drivers (pdvctl, the fake authority, the fake ERP): programs that only the
# tests run. They compile as the tests do; the services they drive keep the programs' flags.
# (They are not unity builds: pdvctl's command files register themselves under names made
# from their line numbers.)
function(velmora_test_peer target)
  target_compile_options(${target} PRIVATE ${VELMORA_TEST_COMPILE_OPTIONS})
endfunction()

function(velmora_test_defaults target)
  velmora_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${VELMORA_TEST_COMPILE_OPTIONS})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_TEST_UNITY_BATCH})
  # A unity file includes the test files, so GCC takes a fixture in a file's anonymous
  # namespace for one declared in a header and warns about the tests derived from it.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_compile_definitions(${target} PRIVATE
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELMORA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock velmora_testkit)
endfunction()
