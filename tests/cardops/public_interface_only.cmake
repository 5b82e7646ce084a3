# The shipped programs over the library (tool, provider, console) and their kit
# use the library's public interface only: nothing of the emulated card's and
# nothing of the tests' fixtures.
#   cmake -DSOURCE_DIR=<tree> -P public_interface_only.cmake
set(found "")
foreach(dir cardops tool provider console)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cc" "${SOURCE_DIR}/${dir}/CMakeLists.txt")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "zolt_cardsim/|zolt_cardsim_|zolt_keystore|zolt_test_support|tests/fixtures")
    foreach(line IN LISTS lines)
      string(APPEND found "\n  ${f}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "shipped code reaches into the emulator or the test fixtures:${found}")
endif()
