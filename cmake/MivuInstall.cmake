# Install rules: the two libraries with their exported headers, a CMake package
# (namespaced targets Mivu::MivuCacheModel and Mivu::MivuCore, with a version
# file) and a pkg-config file; MivuMaintain next to the libraries.
include(CMakePackageConfigHelpers)

install(TARGETS MivuCacheModel MivuCore EXPORT MivuTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mivu)
# Exported headers may name types of the stand-ins (locks, records): ship their headers too.
file(GLOB platform_includes LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/platform/*/include)
foreach(inc IN LISTS platform_includes)
  install(DIRECTORY ${inc}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mivu/platform)
endforeach()
if(TARGET MivuMaintain)
  install(TARGETS MivuMaintain RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/mivu)
endif()

# The worked example the embedding guide points to: a whole front end.
install(FILES ${PROJECT_SOURCE_DIR}/tests/install/front-end/main.cpp
              ${PROJECT_SOURCE_DIR}/tests/install/front-end/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mivu/examples/front-end)

set(MIVU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Mivu)
install(EXPORT MivuTargets NAMESPACE Mivu:: DESTINATION ${MIVU_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/MivuConfig.cmake.in
  ${PROJECT_BINARY_DIR}/MivuConfig.cmake INSTALL_DESTINATION ${MIVU_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/MivuConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/MivuConfig.cmake ${PROJECT_BINARY_DIR}/MivuConfigVersion.cmake
        DESTINATION ${MIVU_CMAKE_DIR})

# The pkg-config file names its prefix relative to its own folder (the prefix
# given to `cmake --install --prefix` is not known when the file is made).
file(RELATIVE_PATH MIVU_PC_TO_PREFIX /mivu-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /mivu-prefix)
string(REGEX REPLACE "/$" "" MIVU_PC_TO_PREFIX "${MIVU_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/mivu.pc.in ${PROJECT_BINARY_DIR}/mivu.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mivu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
