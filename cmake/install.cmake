# Installing libry: the shared library with its soname and symbol versions,
# the published C header include/ry.h, the Fortran declarations include/ry.fi,
# the host headers include/ry/, a CMake
# package (find_package(ry) gives the imported target ry::ry) and a
# pkg-config file (pkg-config ry). Nothing of src/ or platform/ is installed,
# and the dependencies stay private to libry.so.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ry)

target_include_directories(ry PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The host headers are C++17 (ry.h alone is C99): a consumer of ry::ry is
# compiled as C++17 or later. pkg-config gives no standard flag, since C
# programs use the same Cflags.
target_compile_features(ry INTERFACE cxx_std_17)

install(TARGETS ry EXPORT ryTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ry.h ${PROJECT_SOURCE_DIR}/include/ry.fi DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ry DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT ryTargets NAMESPACE ry:: DESTINATION ${RY_CMAKE_DIR} FILE ryTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ryConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ryConfig.cmake INSTALL_DESTINATION ${RY_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ryConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ryConfig.cmake ${PROJECT_BINARY_DIR}/ryConfigVersion.cmake
  DESTINATION ${RY_CMAKE_DIR})

# pkg-config: the paths are made relative to the file's own place, so the
# installed tree can be moved (and installed into any prefix).
file(RELATIVE_PATH RY_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" RY_PC_TO_PREFIX "${RY_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ry.pc.in ${PROJECT_BINARY_DIR}/ry.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ry.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
