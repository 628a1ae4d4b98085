# Renders a man page as plain text with CR LF line ends, for the Windows zip:
#   cmake -DGROFF=groff -DPAGE=dist/tarvold.1 -DOUT=tarvold.txt -P cmake/man_text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-bcou ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
