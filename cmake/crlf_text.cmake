# Copies a text file with CR LF line ends, whatever line ends it has:
#   cmake -DIN=<source> -DOUT=<copy> -P crlf_text.cmake
# Windows users read the packaged README with tools that want CR LF.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
