# Hardening for everything built here: a stack protector, the C library's
# FORTIFY checks and full RELRO (GOT read-only after start-up, symbols bound
# at load). FORTIFY needs the optimiser, so only the build types that ship get
# it; the sanitizer and fuzz builds leave it out (their runtimes intercept the
# same calls); and flags that already set it (dpkg-buildflags) are left alone.
include(CheckCSourceCompiles)

add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

string(TOUPPER "${CMAKE_BUILD_TYPE}" _zolt_config)
set(_zolt_given "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS_${_zolt_config}} ${CMAKE_CXX_FLAGS_${_zolt_config}}")
if(ZOLT_SANITIZE STREQUAL "" AND NOT ZOLT_FUZZ AND NOT _zolt_given MATCHES "_FORTIFY_SOURCE")
  # Level 3 checks sizes known only at run time; it needs __builtin_dynamic_object_size.
  check_c_source_compiles("int main(void) { char b[4]; return (int)__builtin_dynamic_object_size(b, 0); }"
                          ZOLT_HAVE_DYNAMIC_OBJECT_SIZE)
  if(ZOLT_HAVE_DYNAMIC_OBJECT_SIZE)
    set(ZOLT_FORTIFY_LEVEL 3)
  else()
    set(ZOLT_FORTIFY_LEVEL 2)
  endif()
  # -U first: some compilers define a level of their own, which would be redefined.
  set(_zolt_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${_zolt_optimised}:-U_FORTIFY_SOURCE>" "$<${_zolt_optimised}:-D_FORTIFY_SOURCE=${ZOLT_FORTIFY_LEVEL}>")
endif()
