# Builds one of the two deliverable libraries from every source below its folder:
#   <lib>_iface   include folders and outside libraries (usage requirements only)
#   <lib>_objs    the objects, compiled once (hidden visibility, export macro on)
#   <lib>         the shared library installed for the front end
#   <lib>_static  the same objects as a static library, for tests of inner classes
# DEPS names other deliverables: the shared form links theirs, the static form their static form.
function(mivu_deliverable_library name)
  cmake_parse_arguments(A "" "DEFINE;INCLUDE_SUBDIR" "DIRS;LIBS;QT;DEPS" ${ARGN})
  set(globs)
  foreach(d IN LISTS A_DIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.h
                      ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.qrc)
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${globs} ${PROJECT_SOURCE_DIR}/include/${A_INCLUDE_SUBDIR}/*.h)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_unit.cpp)
  # Written only when it differs, so that configuring again leaves it (and
  # everything built from it) untouched.
  file(CONFIGURE OUTPUT ${stub} CONTENT "// keeps the library buildable while a folder is still empty\n")

  add_library(${name}_iface INTERFACE)
  target_include_directories(${name}_iface INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(${name}_iface INTERFACE ${A_QT} ${A_LIBS})
  foreach(dep IN LISTS A_DEPS)
    target_link_libraries(${name}_iface INTERFACE ${dep}_iface)
  endforeach()

  add_library(${name}_objs OBJECT ${srcs} ${stub})
  set_target_properties(${name}_objs PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                                POSITION_INDEPENDENT_CODE ON AUTOMOC ON)
  target_compile_definitions(${name}_objs PRIVATE ${A_DEFINE})
  target_link_libraries(${name}_objs PUBLIC ${name}_iface)
  mivu_product_code(${name}_objs)
  mivu_use_pch(${name}_objs)

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objs>)
  # Installed consumers see the exported headers, Qt and the other deliverables;
  # the stand-ins are inside the shared library.
  target_link_libraries(${name} PUBLIC $<BUILD_INTERFACE:${name}_iface> ${A_QT} ${A_DEPS})
  target_include_directories(${name} INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/mivu>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/mivu/${A_INCLUDE_SUBDIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/mivu/platform>)
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} AUTOMOC OFF)

  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objs>)
  set_target_properties(${name}_static PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name}_static PUBLIC ${name}_iface)
  foreach(dep IN LISTS A_DEPS)
    target_link_libraries(${name}_static PUBLIC ${dep}_static)
  endforeach()
endfunction()
