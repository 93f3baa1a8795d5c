# QuorvelHandler.dll: the module over the Windows layer, its exports listed
# in res/, libgcc and libstdc++ linked in so that only system DLLs are imported.
enable_language(RC)

file(GLOB QUORVEL_WIN32_SOURCES CONFIGURE_DEPENDS platform/win32/*.cpp)
add_library(QuorvelHandler SHARED ${QUORVEL_PART_SOURCES} ${QUORVEL_WIN32_SOURCES})
foreach(resource res/QuorvelHandler.def res/QuorvelHandler.rc)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${resource})
    target_sources(QuorvelHandler PRIVATE ${resource})
  endif()
endforeach()
set_target_properties(QuorvelHandler PROPERTIES PREFIX "" OUTPUT_NAME QuorvelHandler)
target_include_directories(QuorvelHandler PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(QuorvelHandler PRIVATE QUORVEL_PRODUCT_PAGE="${QUORVEL_PRODUCT_PAGE}")
target_compile_options(QuorvelHandler PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-msse2 -mfpmath=sse -fno-exceptions -fno-rtti>)
target_link_options(QuorvelHandler PRIVATE
  -static -static-libgcc -static-libstdc++ -Wl,--dynamicbase -Wl,--nxcompat)
target_link_libraries(QuorvelHandler PRIVATE user32 shell32 kernel32)
