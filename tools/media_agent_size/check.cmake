# The in-page media agent and the scripts every frame gets with it go to one web view together,
# which takes at most eight sources and 524,288 bytes. The prelude and the pop-up script are made
# at run time, so the files here must leave them room.
if(NOT DEFINED AGENT_DIR OR NOT DEFINED STAMP)
  message(FATAL_ERROR "AGENT_DIR and STAMP are required")
endif()
file(GLOB_RECURSE agent_scripts ${AGENT_DIR}/*.js)
list(LENGTH agent_scripts count)
if(NOT count EQUAL 8)
  message(FATAL_ERROR "The media agent has ${count} scripts; the web view takes exactly its eight")
endif()
set(total 0)
foreach(script ${agent_scripts} ${EXTRA_SCRIPTS})
  file(SIZE ${script} size)
  math(EXPR total "${total} + ${size}")
endforeach()
# 524,288 less 32 KiB for the prelude, the guards and the pop-up script.
if(total GREATER 491520)
  message(FATAL_ERROR "The media agent's scripts take ${total} bytes; at most 491520 fit with the run-time parts")
endif()
file(WRITE ${STAMP} "${total}\n")
