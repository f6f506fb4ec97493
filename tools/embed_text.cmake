# Writes the text of INPUT into OUTPUT as the C++ function
# zorvik::shell::bridge_script(), a raw string literal.
file(READ ${INPUT} text)
string(FIND "${text}" ")ZJS\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the literal's closing delimiter")
endif()
file(WRITE ${OUTPUT} "#include \"app_window/bridge_script.hpp\"\n\nnamespace zorvik::shell {\n\nconst char* bridge_script() {\n  return R\"ZJS(${text})ZJS\";\n}\n\n}  // namespace zorvik::shell\n")
