# Renders the manual page as plain text with CRLF line ends, which Notepad
# and `type` show as they are:
#   cmake -DMANDOC=PATH -DINPUT=Torvanel.1 -DOUTPUT=MANUAL.txt -P manual_text.cmake
execute_process(
  COMMAND ${MANDOC} -Tascii -Owidth=78 ${INPUT}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE errors
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "mandoc failed on ${INPUT} (${rc}): ${errors}")
endif()
# Bold and underline are overstrikes (c BS c, _ BS c); the letter stays.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
