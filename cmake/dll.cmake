# QuorvelHandler.dll: the module over the Windows layer, its exports listed
# in res/, libgcc and libstdc++ linked in so that only system DLLs are imported.
enable_language(RC)
enable_language(C)

file(GLOB QUORVEL_WIN32_SOURCES CONFIGURE_DEPENDS platform/win32/*.cpp dll/*.cpp)
# windres finds the icons named in the .rc beside it, in res/; they are listed
# here because windres reports no dependencies of its own.
add_library(QuorvelHandler SHARED ${QUORVEL_PART_SOURCES} ${QUORVEL_WIN32_SOURCES}
            res/QuorvelHandler.def res/QuorvelHandler.rc)
set_source_files_properties(res/QuorvelHandler.rc PROPERTIES OBJECT_DEPENDS
  "${PROJECT_SOURCE_DIR}/res/balloon_2000.ico;${PROJECT_SOURCE_DIR}/res/tray_2001.ico")
set_target_properties(QuorvelHandler PROPERTIES PREFIX "" OUTPUT_NAME QuorvelHandler)
target_include_directories(QuorvelHandler PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(QuorvelHandler PRIVATE QUORVEL_PRODUCT_PAGE="${QUORVEL_PRODUCT_PAGE}")
target_compile_options(QuorvelHandler PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-msse2 -mfpmath=sse -fno-exceptions -fno-rtti>)
target_link_options(QuorvelHandler PRIVATE
  -static -static-libgcc -static-libstdc++ -Wl,--dynamicbase -Wl,--nxcompat)
target_link_libraries(QuorvelHandler PRIVATE user32 shell32 kernel32)

# What framework authors build against: the import libraries and the example,
# with the checks that prove them.
if(QUORVEL_TESTS)
  include(cmake/import_libraries.cmake)
  add_subdirectory(examples)
endif()
