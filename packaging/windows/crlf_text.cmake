# A text file with CRLF line ends (LICENSE.txt of the Windows zip):
#   cmake -DINPUT=LICENSE -DOUTPUT=LICENSE.txt -P crlf_text.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/render_manual.cmake)
file(READ ${INPUT} text)
torvanel_write_crlf(${OUTPUT} "${text}")
