# Compiler-specific settings in one place: GCC and clang take GNU-style flags, MSVC (and clang-cl,
# which also sets MSVC) its own.

# Warnings for our own targets only; third-party code keeps its own settings.
add_library(tq_warnings INTERFACE)
if(MSVC)
  target_compile_options(tq_warnings INTERFACE /W4 /permissive- $<$<BOOL:${TQ_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(tq_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    $<$<BOOL:${TQ_WARNINGS_AS_ERRORS}>:-Werror>)
endif()

# TRUE where the AVX2/FMA kernels are built (64-bit x86 with a compiler that can target AVX2); they
# are chosen at run time, so elsewhere only the portable kernels are built.
set(TQ_AVX2_KERNELS FALSE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND (MSVC OR CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"))
  set(TQ_AVX2_KERNELS TRUE)
endif()

# tq_mark_avx2(source...): compiles the given sources of the calling directory for AVX2 and FMA.
# MSVC has no switch of its own for FMA: /arch:AVX2 covers it. Appends, so other options on the files stay.
function(tq_mark_avx2)
  if(MSVC)
    set(options /arch:AVX2)
  else()
    set(options -mavx2 -mfma)
  endif()
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${options})
endfunction()
