# Writes a brief man page (section 1) for a program from its own --help texts: the
# program's help, then, for each command its help lists under "commands:", that command's
# --help. Run as a script:
#   cmake -DPROGRAM=path -DNAME=vexa-update -DSUMMARY="one line" -DOUT=file.1 -P help_to_man.cmake
foreach(_v PROGRAM NAME SUMMARY OUT)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "help_to_man: ${_v} is not set")
  endif()
endforeach()

# roff text that prints as the help does: backslashes escaped, and a line that starts
# with a dot or an apostrophe kept from being read as a request.
function(_roff_block text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

function(_help out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE _text RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "help_to_man: ${PROGRAM} ${ARGN} --help exited with ${_rc}")
  endif()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

_help(_top)
string(TOUPPER "${NAME}" _upper)
set(_page ".TH ${_upper} 1\n.SH NAME\n${NAME} \\- ${SUMMARY}\n.SH SYNOPSIS\n")
_roff_block("${_top}" _block)
string(APPEND _page "${_block}")

# The commands the help lists: "  name   summary" lines after "commands:".
string(FIND "${_top}" "commands:\n" _at)
if(_at GREATER -1)
  string(SUBSTRING "${_top}" ${_at} -1 _commands)
  string(REGEX MATCHALL "\n  [a-z][a-z-]*" _names "${_commands}")
  string(APPEND _page ".SH COMMANDS\n")
  foreach(_n ${_names})
    string(STRIP "${_n}" _n)
    _help(_text ${_n})
    _roff_block("${_text}" _block)
    string(APPEND _page ".SS ${_n}\n${_block}")
  endforeach()
endif()
file(WRITE ${OUT} "${_page}")
