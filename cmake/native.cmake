# The same module code on Linux over the simulated platform, with the tests,
# the benchmarks and the preview program.
find_package(Threads REQUIRED)

# LLVM's linker where it is installed (./run test installs it), for the
# programs every preset links.
find_program(QUORVEL_LLD ld.lld)
if(QUORVEL_LLD)
  add_link_options(-fuse-ld=lld)
endif()

file(GLOB QUORVEL_SIM_SOURCES CONFIGURE_DEPENDS platform/sim/*.cpp)
add_library(quorvel_native STATIC ${QUORVEL_PART_SOURCES} ${QUORVEL_SIM_SOURCES})
target_include_directories(quorvel_native PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(quorvel_native PRIVATE QUORVEL_PRODUCT_PAGE="${QUORVEL_PRODUCT_PAGE}")
target_link_libraries(quorvel_native PUBLIC Threads::Threads)

# What the native programs that play the game engine share: its image at the fixed
# addresses, the fake engine that drives the module's frames, the PE reader.
file(GLOB QUORVEL_NATIVE_COMMON_SOURCES CONFIGURE_DEPENDS native/*.cpp)
add_library(quorvel_native_common STATIC ${QUORVEL_NATIVE_COMMON_SOURCES})
target_link_libraries(quorvel_native_common PUBLIC quorvel_native)

enable_testing()
include(cmake/gtest_suites.cmake)
if(QUORVEL_TESTS)
  add_subdirectory(tests)
endif()
add_subdirectory(runner)
add_subdirectory(explore)
add_subdirectory(preview)
if(QUORVEL_TESTS)
  foreach(dir fuzz stress)
    add_subdirectory(${dir})
  endforeach()
  if(QUORVEL_TOOLS)
    add_subdirectory(bench)
  endif()
endif()

# The sources stay as clang-format lays them out.
find_program(CLANG_FORMAT clang-format)
if(CLANG_FORMAT)
  file(GLOB_RECURSE QUORVEL_FORMATTED_SOURCES CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/entry/*.[ch]* ${PROJECT_SOURCE_DIR}/adjust/*.[ch]*
       ${PROJECT_SOURCE_DIR}/state/*.[ch]* ${PROJECT_SOURCE_DIR}/native/*.[ch]*
       ${PROJECT_SOURCE_DIR}/dll/*.[ch]*
       ${PROJECT_SOURCE_DIR}/recording/*.[ch]*
       ${PROJECT_SOURCE_DIR}/render/*.[ch]* ${PROJECT_SOURCE_DIR}/support/*.[ch]*
       ${PROJECT_SOURCE_DIR}/platform/*.[ch]* ${PROJECT_SOURCE_DIR}/preview/*.[ch]*
       ${PROJECT_SOURCE_DIR}/tests/*.[ch]* ${PROJECT_SOURCE_DIR}/bench/*.[ch]*
       ${PROJECT_SOURCE_DIR}/include/*.[ch]* ${PROJECT_SOURCE_DIR}/examples/*.[ch]*
       ${PROJECT_SOURCE_DIR}/fuzz/*.[ch]* ${PROJECT_SOURCE_DIR}/stress/*.[ch]*
       ${PROJECT_SOURCE_DIR}/runner/*.[ch]* ${PROJECT_SOURCE_DIR}/explore/*.[ch]*)
  list(FILTER QUORVEL_FORMATTED_SOURCES INCLUDE REGEX "\\.(cpp|c|h)$")
  add_test(NAME clang_format COMMAND ${CLANG_FORMAT} --dry-run -Werror ${QUORVEL_FORMATTED_SOURCES})
endif()
