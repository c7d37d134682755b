# The weight-file build step, run by CTest as a script:
#   cmake -DTOOL=<net_weights_tool> -DFIXTURES=<dir> -DWORK=<dir> -DCXX=<compiler> -DSRC=<src dir> -P weight_files_test.cmake
# A sound file becomes a source that compiles; every wrong file is refused
# with nothing written; a missing table becomes nullptr; pack writes the
# same bytes as the fixture script.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# check(<if() condition> <what>): one expectation; a failure fails the script.
function(check cond what)
  cmake_language(EVAL CODE "if(${cond})\n set(ok TRUE)\nelse()\n set(ok FALSE)\nendif()")
  if(ok)
    message(STATUS "ok: ${what}")
  else()
    message(SEND_ERROR "FAILED: ${what}")
  endif()
endfunction()

# embed(<file or -> <out> <result var>): the fixtures expect net 1, set 0, 4 floats.
function(embed in out rc_var)
  execute_process(COMMAND ${TOOL} embed gTestWeights 4 1 0 4 ${in} ${out}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(last_error "${err}" PARENT_SCOPE)
endfunction()

embed(${FIXTURES}/good4.znw ${WORK}/good4.cpp rc)
check("rc EQUAL 0" "a sound file is embedded (${last_error})")
file(READ ${WORK}/good4.cpp text)
string(FIND "${text}" "0x1.8p+0f, -0x1.2p+1f, 0x0p+0f," at)
check("NOT at EQUAL -1" "the floats are written exactly, in order")
string(FIND "${text}" "const float* const gTestWeights = kTable;" at)
check("NOT at EQUAL -1" "the table symbol points at the floats")
if(CXX AND SRC)
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${SRC} ${WORK}/good4.cpp
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  check("rc EQUAL 0" "the generated source compiles (${err})")
endif()

# A table declared by another header: the generated source includes that one.
execute_process(COMMAND ${TOOL} embed gNonFingerMlpWeights1 4 1 0 4 ${FIXTURES}/good4.znw ${WORK}/header.cpp
                        SxNonFingerMlp.h
                RESULT_VARIABLE rc ERROR_VARIABLE last_error OUTPUT_QUIET)
check("rc EQUAL 0" "a sound file is embedded under another header (${last_error})")
file(READ ${WORK}/header.cpp text)
string(FIND "${text}" "#include \"SxNonFingerMlp.h\"" at)
check("NOT at EQUAL -1" "the generated source includes the named header")
if(CXX AND SRC)
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${SRC} ${WORK}/header.cpp
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  check("rc EQUAL 0" "the source under the named header compiles (${err})")
endif()

foreach(bad count3 short long badsha badmagic version2 net2 set1 nan)
  embed(${FIXTURES}/${bad}.znw ${WORK}/${bad}.cpp rc)
  check("NOT rc EQUAL 0" "${bad}.znw is refused (${last_error})")
  check("NOT EXISTS ${WORK}/${bad}.cpp" "nothing is written for ${bad}.znw")
endforeach()
embed(${FIXTURES}/absent.znw ${WORK}/absent.cpp rc)
check("NOT rc EQUAL 0" "an unreadable file is refused")

embed(- ${WORK}/none.cpp rc)
check("rc EQUAL 0" "a missing table is embedded as not available")
file(READ ${WORK}/none.cpp text)
string(FIND "${text}" "const float* const gTestWeights = nullptr;" at)
check("NOT at EQUAL -1" "a missing table is nullptr")

execute_process(COMMAND ${TOOL} pack 1 0 ${FIXTURES}/raw4.f32 ${WORK}/packed.znw RESULT_VARIABLE rc)
check("rc EQUAL 0" "pack runs")
file(SHA256 ${WORK}/packed.znw packed)
file(SHA256 ${FIXTURES}/good4.znw expected)
check("packed STREQUAL expected" "pack writes the fixture's bytes")
