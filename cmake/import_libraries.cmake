# The import library for MSVC-style linkers, QuorvelHandler.lib, in the short
# import format that Microsoft's lib.exe writes, made from the list of exports.
# lld-link, an MSVC-compatible linker, proves it: it links a small program
# that calls every export against it, with no C runtime and no other library.
find_program(QUORVEL_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
find_program(QUORVEL_LLD_LINK NAMES lld-link REQUIRED)

set(QUORVEL_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/QuorvelHandler.lib)
add_custom_command(
  OUTPUT ${QUORVEL_MSVC_IMPORT_LIBRARY}
  COMMAND ${QUORVEL_LLVM_DLLTOOL} -m i386 -d ${PROJECT_SOURCE_DIR}/res/QuorvelHandler.def
          -l ${QUORVEL_MSVC_IMPORT_LIBRARY}
  DEPENDS ${PROJECT_SOURCE_DIR}/res/QuorvelHandler.def
  COMMENT "Making the MSVC-style import library QuorvelHandler.lib")
add_custom_target(quorvel_msvc_import_library ALL DEPENDS ${QUORVEL_MSVC_IMPORT_LIBRARY})

add_library(quorvel_msvc_link_check_object OBJECT
            ${PROJECT_SOURCE_DIR}/tests/import_library/msvc_link_check.c)
target_include_directories(quorvel_msvc_link_check_object PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(quorvel_msvc_link_check_object PRIVATE -ffreestanding -fno-stack-protector)
set(QUORVEL_MSVC_LINK_CHECK ${PROJECT_BINARY_DIR}/msvc-link-check.exe)
add_custom_command(
  OUTPUT ${QUORVEL_MSVC_LINK_CHECK}
  COMMAND ${QUORVEL_LLD_LINK} /nologo /safeseh:no /nodefaultlib /entry:LinkCheck
          /subsystem:console /out:${QUORVEL_MSVC_LINK_CHECK}
          $<TARGET_OBJECTS:quorvel_msvc_link_check_object> ${QUORVEL_MSVC_IMPORT_LIBRARY}
  DEPENDS quorvel_msvc_link_check_object ${QUORVEL_MSVC_IMPORT_LIBRARY}
          $<TARGET_OBJECTS:quorvel_msvc_link_check_object>
  COMMENT "Linking msvc-link-check.exe with lld-link against QuorvelHandler.lib")
add_custom_target(quorvel_msvc_link_check ALL DEPENDS ${QUORVEL_MSVC_LINK_CHECK})
