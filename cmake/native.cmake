# The same module code on Linux over the simulated platform, with the tests,
# the benchmarks and the preview host.
find_package(Threads REQUIRED)

file(GLOB QUORVEL_SIM_SOURCES CONFIGURE_DEPENDS platform/sim/*.cpp)
add_library(quorvel_native STATIC ${QUORVEL_PART_SOURCES} ${QUORVEL_SIM_SOURCES})
target_include_directories(quorvel_native PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(quorvel_native PRIVATE QUORVEL_PRODUCT_PAGE="${QUORVEL_PRODUCT_PAGE}")
target_link_libraries(quorvel_native PUBLIC Threads::Threads)

enable_testing()
add_subdirectory(tests)
foreach(dir bench preview)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
