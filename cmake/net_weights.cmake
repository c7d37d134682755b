# The trained weight tables of the classifier networks, compiled into
# zarvo_alg. Each table is a weight file (format in net_weights_tool.cpp) in
# ZARVO_NET_WEIGHTS_DIR; a build step on the build machine checks it (magic,
# version, net, set, float count, size, SHA-256) and turns it into a C++
# source. A wrong file stops the build. A missing file makes its net "not
# available": the table pointer is nullptr and the net refuses to build.
# Included from src/CMakeLists.txt after zarvo_alg is defined.

set(ZARVO_NET_WEIGHTS_DIR "${PROJECT_SOURCE_DIR}/src/net_weights" CACHE PATH "Folder of the network weight files")

# The tool runs on the build machine, so the cross build compiles it with
# the host's compiler.
if(CMAKE_CROSSCOMPILING)
  find_program(ZARVO_HOST_CXX NAMES g++ c++ clang++ REQUIRED)
else()
  set(ZARVO_HOST_CXX ${CMAKE_CXX_COMPILER})
endif()
set(net_weights_tool ${CMAKE_BINARY_DIR}/host/net_weights_tool)
set(net_weights_tool_srcs
  ${PROJECT_SOURCE_DIR}/cmake/net_weights_tool.cpp ${PROJECT_SOURCE_DIR}/base/sha256.cpp
  ${PROJECT_SOURCE_DIR}/base/util.cpp)
add_custom_command(OUTPUT ${net_weights_tool}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${ZARVO_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}
          ${net_weights_tool_srcs} -o ${net_weights_tool}
  DEPENDS ${net_weights_tool_srcs} ${PROJECT_SOURCE_DIR}/base/codec.h ${PROJECT_SOURCE_DIR}/base/sha256.h
          ${PROJECT_SOURCE_DIR}/base/util.h
  COMMENT "Building the host tool net_weights_tool"
  VERBATIM)
set(ZARVO_NET_WEIGHTS_TOOL ${net_weights_tool} CACHE INTERNAL "The host tool for network weight files")

# file | table symbol | count constant | net id | set | floats | declaring header
set(net_weight_tables
  "nonfinger_net_a|gNonFingerNetAWeights|SX_NET_A_FLOATS|1|0|11928|SxNetModels.h"
  "nonfinger_net_b0|gNonFingerNetBWeights0|SX_NET_B_FLOATS|2|0|11948|SxNetModels.h"
  "nonfinger_net_b1|gNonFingerNetBWeights1|SX_NET_B_FLOATS|2|1|11948|SxNetModels.h"
  "fakefinger_net|gFakeFingerNetWeights|SX_NET_C_FLOATS|3|0|12012|SxNetModels.h"
  "truefalse_net|gTrueFalseFingerNetWeights|SX_NET_D_FLOATS|4|0|182686|SxNetModels.h")
# The seven weight sets of the texture classifier's MLP (net id 5).
foreach(k RANGE 1 7)
  list(APPEND net_weight_tables
    "nonfinger_mlp_${k}|gNonFingerMlpWeights${k}|SX_NONFINGER_MLP_FLOATS|5|${k}|478|SxNonFingerMlp.h")
endforeach()
foreach(entry ${net_weight_tables})
  string(REPLACE "|" ";" f "${entry}")
  list(GET f 0 name)
  list(GET f 1 symbol)
  list(GET f 2 constant)
  list(GET f 3 net)
  list(GET f 4 set)
  list(GET f 5 floats)
  list(GET f 6 header)
  set(in ${ZARVO_NET_WEIGHTS_DIR}/${name}.znw)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/net_weights/${symbol}.cpp)
  if(EXISTS ${in})
    set(arg ${in})
    set(dep ${in})
  else()
    set(arg -)
    set(dep)
    message(STATUS "Network weights ${name}.znw not present: that net is not available")
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/net_weights
    COMMAND ${net_weights_tool} embed ${symbol} ${constant} ${net} ${set} ${floats} ${arg} ${out} ${header}
    DEPENDS ${net_weights_tool} ${dep}
    COMMENT "Network weights ${symbol}"
    VERBATIM)
  target_sources(zarvo_alg PRIVATE ${out})
endforeach()
# Adding or removing a weight file configures again.
file(GLOB net_weight_files CONFIGURE_DEPENDS ${ZARVO_NET_WEIGHTS_DIR}/*.znw)
