# The gate client's decoders: framing and package reading of arbitrary server bytes after a
# login, the base64url decoder, and the control message (RimeMsg) path of every session state.
foreach(name rime_stream rime_base64url rime_body)
  vorna_fuzz(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp DEPS vorna_rime)
endforeach()
# The realm answer parser and the session cache file reader.
foreach(name rime_realm_answer rime_session_file)
  vorna_fuzz(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp DEPS vorna_rime)
endforeach()
