# Run by CTest (through the include file velmora_register_tests writes) when a test
# program is newer than its list: asks the program for its cases and writes one CTest
# test per chunk of at most VELMORA_CHUNK cases of one suite, named "<suite>" (or
# "<suite>#<n>" when the suite needs more than one chunk), each running its cases in one
# process through --gtest_filter.
#
# Each test case used to be its own CTest test, so the suite started its program once per
# case: about 0.2 s of CPU each (the loader and the first touch of Qt's and the app's
# pages), a fifth of the suite on two cores. A chunk starts it once for a few cases of
# one suite, which share their fixture's code anyway.
#
# Variables: EXE, PREFIX, CHUNK, TIMEOUT, ENV (NAME=value entries joined by commas), OUT (the
# file written).
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}")
endif()

string(REPLACE "," ";" env "${ENV}")
set(script "")
set(suite "")
set(cases "")
set(count 0)
set(chunk 0)

# Writes the chunk of `suite` held in `cases` (gtest names joined by ':').
macro(velmora_flush_chunk)
  if(count GREATER 0)
    math(EXPR chunk "${chunk} + 1")
    if(chunk EQUAL 1)
      set(name "${PREFIX}${suite}")
    else()
      set(name "${PREFIX}${suite}#${chunk}")
    endif()
    string(APPEND script
      "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${cases}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TIMEOUT} ENVIRONMENT \"${env}\")\n")
    set(cases "")
    set(count 0)
  endif()
endmacro()

# A value printed after a parameterised case may hold list characters: they go first.
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Comments (a parameterised case's value, a typed suite's type) follow a '#'.
  string(REGEX REPLACE "[ ]*#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  ")
    string(STRIP "${line}" case)
    if(count EQUAL CHUNK)
      velmora_flush_chunk()
    endif()
    if(count GREATER 0)
      string(APPEND cases ":")
    endif()
    string(APPEND cases "${suite}.${case}")
    math(EXPR count "${count} + 1")
  elseif(line MATCHES "^[^ ].*\\.$")
    velmora_flush_chunk()
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    set(chunk 0)
  endif()
endforeach()
velmora_flush_chunk()
file(WRITE "${OUT}" "${script}")
