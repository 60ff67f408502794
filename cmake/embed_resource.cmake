# Turns one file into a C++ source that holds its bytes, so that the plug-in carries its pictures
# inside its binary. Run as a script:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_resource.cmake
# The source defines `const unsigned char <ns>::<name>[]` and `const int <ns>::<name>Size`.
foreach(var INPUT OUTPUT NAMESPACE SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_resource.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")

# 24 bytes to a line, each written as 0xNN.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 24 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")

get_filename_component(inputName "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${inputName} by embed_resource.cmake.\n"
"namespace ${NAMESPACE}\n{\n"
"extern const unsigned char ${SYMBOL}[];\n"
"extern const int ${SYMBOL}Size;\n\n"
"alignas (16) const unsigned char ${SYMBOL}[] = {\n    ${bytes}\n};\n"
"const int ${SYMBOL}Size = ${size};\n"
"} // namespace ${NAMESPACE}\n")
# Only a changed source is rewritten, so an unchanged picture compiles nothing again.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
