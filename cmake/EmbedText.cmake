# Turns a text file into a C++ source that defines it as a std::string_view.
# Run as a script:
#   cmake -DINPUT=file.tmpl -DOUTPUT=file.cpp -DHEADER=dir/x.h
#         -DNAMESPACE=kavri::x -DSYMBOL=kName -P EmbedText.cmake
foreach(var INPUT OUTPUT HEADER NAMESPACE SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" content)
set(delimiter "kavri_text")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delimiter}\"")
endif()

set(source "// Generated from ${INPUT}; do not edit.\n")
string(APPEND source "#include \"${HEADER}\"\n\n")
string(APPEND source "namespace ${NAMESPACE} {\n\n")
string(APPEND source "const std::string_view ${SYMBOL} = R\"${delimiter}(${content})${delimiter}\";\n\n")
string(APPEND source "}  // namespace ${NAMESPACE}\n")

# Rewrite only on change, so that an unchanged template rebuilds nothing.
file(WRITE "${OUTPUT}.tmp" "${source}")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.tmp")
