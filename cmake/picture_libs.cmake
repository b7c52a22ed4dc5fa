# The picture libraries of the plugins' decoders - libjpeg-turbo (libjpeg API), libpng with zlib,
# libwebp and its demuxer - and the resampler stb_image_resize2 (one header) as the INTERFACE
# target quirra_picture_libs: their include directory and their libraries in link order.
# Included from the root CMakeLists.
#
# QUIRRA_PICTURE_LIBS_DIR names a prefix built by tools/build_picture_libs.sh from the Debian
# source packages pinned in third_party/picture-libs/sources.lock; each preset sets its own
# (build/picture-libs/linux, mingw or fuzz) and the Makefile builds it before configuring. Left
# empty (a packager's or a quick local build), the system's shared libraries are taken through
# pkg-config instead.
#
# Also writes ${CMAKE_BINARY_DIR}/linked-libraries.txt: each third-party library linked into the
# plugins, with its Debian source package and version. tests/dist/check_dist.sh checks that the
# release's THIRD-PARTY-NOTICES.txt has a section for every one.
set(QUIRRA_PICTURE_LIBS_DIR "" CACHE PATH
  "Prefix of the pinned picture libraries (tools/build_picture_libs.sh); empty: the system's, through pkg-config")
set(QUIRRA_PICTURE_LIBS_LOCK ${CMAKE_SOURCE_DIR}/third_party/picture-libs/sources.lock)
set(QUIRRA_LINKED_LIBRARIES_FILE ${CMAKE_BINARY_DIR}/linked-libraries.txt)

add_library(quirra_picture_libs INTERFACE)
find_package(Threads REQUIRED)

# "<source package>\t<version>" of the Debian package that installed FILE, or "unknown\tunknown".
function(quirra_debian_source_of file out_var)
  set(result "unknown\tunknown")
  find_program(QUIRRA_DPKG_QUERY dpkg-query)
  mark_as_advanced(QUIRRA_DPKG_QUERY)
  if(QUIRRA_DPKG_QUERY AND EXISTS "${file}")
    get_filename_component(real "${file}" REALPATH)
    foreach(path IN ITEMS "${file}" "${real}")
      execute_process(COMMAND ${QUIRRA_DPKG_QUERY} -S "${path}" OUTPUT_VARIABLE owner
        RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(REGEX MATCH "^[^:, ]+" binary_package "${owner}")
      if(status EQUAL 0 AND binary_package)
        execute_process(COMMAND ${QUIRRA_DPKG_QUERY} -W "-f=\${source:Package}\t\${Version}" ${binary_package}
          OUTPUT_VARIABLE found RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(status EQUAL 0 AND found)
          set(result "${found}")
          break()
        endif()
      endif()
    endforeach()
  endif()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

set(quirra_linked "")
if(QUIRRA_PICTURE_LIBS_DIR)
  set(dir ${QUIRRA_PICTURE_LIBS_DIR})
  get_filename_component(config ${dir} NAME)
  set(build_command "tools/build_picture_libs.sh ${config}")
  set(manifest ${dir}/picture-libs.txt)
  if(NOT EXISTS ${manifest})
    message(FATAL_ERROR "The picture libraries are not built in ${dir}: run `${build_command}` "
      "(make builds them before it configures a preset)")
  endif()
  # A rebuilt prefix or a moved pin configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest} ${QUIRRA_PICTURE_LIBS_LOCK})

  file(STRINGS ${manifest} manifest_lines REGEX "^[a-z0-9-]+\t")
  set(built_from "")
  set(build_key "")
  foreach(line IN LISTS manifest_lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 kind)
    if(kind STREQUAL "lock-sha256")
      list(GET fields 1 built_from)
    elseif(kind STREQUAL "key")
      list(GET fields 1 build_key)
    elseif(kind STREQUAL "library")
      list(GET fields 1 name)
      list(GET fields 2 package)
      list(GET fields 3 version)
      string(APPEND quirra_linked "${name}\t${package}\t${version}\tpinned (third_party/picture-libs/sources.lock)\n")
    endif()
  endforeach()
  file(SHA256 ${QUIRRA_PICTURE_LIBS_LOCK} lock_sha256)
  if(NOT built_from STREQUAL lock_sha256)
    message(FATAL_ERROR "The picture libraries in ${dir} were built from another "
      "third_party/picture-libs/sources.lock: run `${build_command}`")
  endif()

  # Link order: each library before those it needs (png needs z; webpdemux needs webp).
  set(archives)
  foreach(archive IN ITEMS libpng16.a libz.a libjpeg.a libwebpdemux.a libwebp.a)
    if(NOT EXISTS ${dir}/lib/${archive})
      message(FATAL_ERROR "${dir}/lib/${archive} is missing: run `${build_command}`")
    endif()
    list(APPEND archives ${dir}/lib/${archive})
  endforeach()
  set(system_libraries)
  if(NOT WIN32)
    # libwebp's worker threads; libm for libpng's and libwebp's arithmetic.
    set(system_libraries m Threads::Threads)
  endif()
  target_include_directories(quirra_picture_libs SYSTEM INTERFACE ${dir}/include)
  target_link_libraries(quirra_picture_libs INTERFACE ${archives} ${system_libraries})
  if(NOT WIN32)
    # The plugin .so must not export these libraries' functions: a host that has loaded another
    # libjpeg or libpng would otherwise have the plugin's calls bound to it, or its own to ours.
    list(JOIN archives ":" excluded)
    string(REPLACE "${dir}/lib/" "" excluded "${excluded}")
    target_link_options(quirra_picture_libs INTERFACE "LINKER:--exclude-libs,${excluded}")
  endif()

  # The archives link with this build's compiler and flags (a prefix of another configuration
  # does not: wrong object format, or sanitizer runtimes missing); once per built prefix.
  set(link_check QUIRRA_PICTURE_LIBS_LINK_${build_key})
  if(NOT ${link_check})
    try_compile(linked ${CMAKE_BINARY_DIR}/picture-libs-check
      SOURCES ${CMAKE_SOURCE_DIR}/third_party/picture-libs/check_picture_libs.c
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${dir}/include"
      LINK_LIBRARIES ${archives} ${system_libraries}
      C_STANDARD 11
      OUTPUT_VARIABLE link_output)
    if(NOT linked)
      string(LENGTH "${link_output}" length)
      math(EXPR from "${length} - 3000")
      if(from LESS 0)
        set(from 0)
      endif()
      string(SUBSTRING "${link_output}" ${from} -1 tail)
      message(FATAL_ERROR "${tail}\nA program using the picture libraries of ${dir} does not link with "
        "${CMAKE_C_COMPILER} and this preset's flags: is it the prefix of this configuration? "
        "Build it with `${build_command}`")
    endif()
    set(${link_check} ON CACHE INTERNAL "The picture libraries of this key link")
  endif()
  message(STATUS "Picture libraries: ${dir}")
else()
  if(WIN32)
    message(FATAL_ERROR "QUIRRA_PICTURE_LIBS_DIR is empty: the Windows build links the pinned picture "
      "libraries; build them with `tools/build_picture_libs.sh mingw` and configure with the windows preset")
  endif()
  find_path(QUIRRA_STB_RESIZE2_DIR stb_image_resize2.h PATHS /usr/include/stb)
  if(NOT QUIRRA_STB_RESIZE2_DIR)
    message(FATAL_ERROR "No stb_image_resize2.h on this system (Debian 13's libstb-dev has it): build the pinned "
      "picture libraries with `tools/build_picture_libs.sh linux` and configure with a preset")
  endif()
  target_include_directories(quirra_picture_libs SYSTEM INTERFACE ${QUIRRA_STB_RESIZE2_DIR})
  quirra_debian_source_of(${QUIRRA_STB_RESIZE2_DIR}/stb_image_resize2.h stb_resize_source)
  string(APPEND quirra_linked "stb_image_resize2\t${stb_resize_source}\tsystem (headers, ${QUIRRA_STB_RESIZE2_DIR})\n")
  find_package(PkgConfig REQUIRED)
  set(modules libjpeg libpng libwebp libwebpdemux)
  pkg_check_modules(QUIRRA_SYSTEM_PICTURE_LIBS REQUIRED IMPORTED_TARGET ${modules})
  target_link_libraries(quirra_picture_libs INTERFACE PkgConfig::QUIRRA_SYSTEM_PICTURE_LIBS)
  foreach(module IN LISTS modules)
    pkg_get_variable(pc_dir ${module} pcfiledir)
    quirra_debian_source_of(${pc_dir}/${module}.pc source)
    set(name ${module})
    if(module STREQUAL "libjpeg")
      set(name libjpeg-turbo)
    elseif(module STREQUAL "libwebpdemux")
      continue()  # one entry for libwebp
    endif()
    string(APPEND quirra_linked "${name}\t${source}\tsystem (shared, ${pc_dir}/${module}.pc)\n")
  endforeach()
  message(STATUS "Picture libraries: the system's (QUIRRA_PICTURE_LIBS_DIR is empty)")
endif()

# The rest of what the plugins carry from elsewhere: stb_image (libstb-dev), the GL loader glad2
# generates (python3-glad) and, in the DLLs, the mingw-w64 runtime (start-up code, winpthreads)
# that the static link puts there.
quirra_debian_source_of(${STB_INCLUDE_DIR}/stb_image.h stb_source)
string(APPEND quirra_linked "stb\t${stb_source}\tsystem (headers, ${STB_INCLUDE_DIR})\n")
quirra_debian_source_of(${GLAD_EXECUTABLE} glad_source)
string(APPEND quirra_linked "glad\t${glad_source}\tgenerated by ${GLAD_EXECUTABLE}\n")
if(WIN32)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libwinpthread.a
    OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
  quirra_debian_source_of("${winpthread}" mingw_source)
  string(APPEND quirra_linked "mingw-w64 runtime\t${mingw_source}\tstatic (${CMAKE_C_COMPILER})\n")
endif()
file(CONFIGURE OUTPUT ${QUIRRA_LINKED_LIBRARIES_FILE} CONTENT
  "# Third-party code linked into the plugins of this build: name, Debian source package, version, origin.\n${quirra_linked}")
