# The programs' hardening, one list for every target of the build (the
# shipped programs, the tests, the libraries built with them), so that the
# tests exercise what is shipped. tools/release/check_hardening.py reads the
# built programs and fails when one of these is missing.
#
# Left out of the sanitizer and fuzzer builds: their runtimes bring their own
# checks, and _FORTIFY_SOURCE needs optimisation, which a Debug build has not.
if(PELLIPORT_SANITIZE OR PELLIPORT_FUZZ)
  return()
endif()

if(WIN32)
  # ASLR (a relocatable image with its .reloc section) and DEP. The stack
  # protector's runtime, libssp, is linked statically with the rest (-static),
  # so the program still needs no DLL but Windows' own (tools/build-windows.sh
  # checks). No time stamp in the COFF header, so that a build of the same
  # sources gives the same bytes.
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-insert-timestamp)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(-Wl,--high-entropy-va)
  endif()
else()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_compile_options(-fstack-protector-strong -fcf-protection=full)
  # FORTIFY needs optimisation: the optimised build types only.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endif()
