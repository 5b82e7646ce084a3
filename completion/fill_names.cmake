# cmake -DIN=template -DNAMES=list -DOUT=file -P fill_names.cmake: the names, blank-separated, in place of @ZOLT_COMMAND_NAMES@.
file(STRINGS ${NAMES} names)
list(JOIN names " " ZOLT_COMMAND_NAMES)
configure_file(${IN} ${OUT} @ONLY)
