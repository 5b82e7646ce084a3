# The shipped programs (tool, provider, console) and their kit include nothing
# from support/ and link none of its targets: support/ is for development only.
#   cmake -DSOURCE_DIR=<tree> -P no_support_in_shipped.cmake
set(found "")
foreach(dir cardops tool provider console)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cc" "${SOURCE_DIR}/${dir}/CMakeLists.txt")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "zolt/support/|zolt_support|support/common")
    foreach(line IN LISTS lines)
      string(APPEND found "\n  ${f}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "shipped code reaches into support/:${found}")
endif()
