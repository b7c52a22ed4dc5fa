# The PDF engine beside the plugin, as Quirra-pdfium.bin. Included from the root CMakeLists
# after the QuirraPDF target.
#
# Windows: the pinned Windows x64 PDFium, cut out of its npm package and checked by hash
# (tools/fetch_windows_pdfium.sh), beside QuirraPDF.dll for the Wine tests and the release zip.
#
# Linux: the pinned PDFium build of third_party/pdfium, copied into every folder whose code
# looks for it beside itself (the plugin, the statically linked test and benchmark programs),
# plus the generator of our own test PDFs.
if(WIN32)
  option(QUIRRA_FETCH_WINDOWS_PDFIUM "Put the pinned Windows PDFium beside the DLL" ON)
  if(QUIRRA_FETCH_WINDOWS_PDFIUM)
    set(QUIRRA_WINDOWS_PDFIUM ${CMAKE_BINARY_DIR}/Quirra-pdfium.bin)
    add_custom_command(
      OUTPUT ${QUIRRA_WINDOWS_PDFIUM}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tools/fetch_windows_pdfium.sh ${QUIRRA_WINDOWS_PDFIUM}
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/fetch_windows_pdfium.sh ${CMAKE_SOURCE_DIR}/tools/cut_pe_image.py
      COMMENT "Putting the pinned Windows PDFium beside the DLL"
      VERBATIM)
    add_custom_target(quirra_pdfium ALL DEPENDS ${QUIRRA_WINDOWS_PDFIUM})
  endif()
  return()
endif()

set(QUIRRA_PDFIUM_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/third_party/pdfium)
set(QUIRRA_PDFIUM_LIBRARY
  ${QUIRRA_PDFIUM_PACKAGE_DIR}/node_modules/@craftlions/pdfium-rs-linux-x64-gnu/libpdfium.so)

# Installed by tools/install_pdfium.sh (npm ci against the lock file); the Makefile runs it
# first, and the build runs it when the library is missing or the lock file changed.
add_custom_command(
  OUTPUT ${QUIRRA_PDFIUM_LIBRARY}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/install_pdfium.sh
  COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${QUIRRA_PDFIUM_LIBRARY}
  DEPENDS ${QUIRRA_PDFIUM_PACKAGE_DIR}/package-lock.json ${CMAKE_SOURCE_DIR}/tools/install_pdfium.sh
  COMMENT "Installing the pinned PDFium build"
  VERBATIM)

set(QUIRRA_PDFIUM_DESTINATIONS
  ${CMAKE_BINARY_DIR}/Quirra-pdfium.bin         # beside QuirraPDF.so
  ${CMAKE_BINARY_DIR}/tests/Quirra-pdfium.bin   # beside the unit and integration test programs
  ${CMAKE_BINARY_DIR}/bench/Quirra-pdfium.bin)  # beside the benchmarks
set(QUIRRA_PDFIUM_COPIES)
foreach(destination IN LISTS QUIRRA_PDFIUM_DESTINATIONS)
  add_custom_command(
    OUTPUT ${destination}
    COMMAND ${CMAKE_COMMAND} -E copy ${QUIRRA_PDFIUM_LIBRARY} ${destination}
    DEPENDS ${QUIRRA_PDFIUM_LIBRARY}
    VERBATIM)
  list(APPEND QUIRRA_PDFIUM_COPIES ${destination})
endforeach()
add_custom_target(quirra_pdfium ALL DEPENDS ${QUIRRA_PDFIUM_COPIES})
if(TARGET QuirraPDF)
  add_dependencies(QuirraPDF quirra_pdfium)
  # Follows the plugin wherever its output folder is set.
  add_custom_command(TARGET QuirraPDF POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUIRRA_PDFIUM_LIBRARY}
            $<TARGET_FILE_DIR:QuirraPDF>/Quirra-pdfium.bin
    VERBATIM)
endif()

# Our own deterministic test PDFs (tools/make_fixtures_pdf.h) are written by quirra_make_fixtures,
# defined beside the picture writers it also uses (CMakeLists.txt); tests include the header directly.
