# Install rules: the two libraries with their exported headers, a CMake package
# and a pkg-config file; MivuMaintain next to them.
install(TARGETS MivuCacheModel MivuCore LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mivu)
if(TARGET MivuMaintain)
  install(TARGETS MivuMaintain RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/mivu)
endif()
