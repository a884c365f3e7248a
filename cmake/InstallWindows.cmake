# `cmake --install <build> --prefix <folder>` on Windows: the installed program laid out as the
# automatic update expects it (maintenance/installed_layout.h):
#
#   <folder>/raon-stock.exe              the launcher (programs/raon_stock/launcher.cpp)
#   <folder>/_internal/raon-stock-app.dll   the program
#   <folder>/_internal/*.dll             Qt, QCustomPlot and the MinGW runtime
#   <folder>/_internal/plugins/...       Qt plugins (Windows and offscreen platforms, styles, image formats)
#   <folder>/_internal/translations/     Qt's own texts in Korean
#   <folder>/_internal/fonts/            Korean and emoji fonts, registered at start-up
#   <folder>/_internal/raon_data_defaults.zip   the shipped data files (a marker of a complete folder)
#   <folder>/_internal/Qt6Core.dll       the Qt core library (the other marker)
#   <folder>/qt.conf and the data files  written only where missing: the user's edits stay
if(NOT TARGET raon_stock_app)
  return()
endif()

set(RAON_INTERNAL _internal)
install(TARGETS raon_stock_launcher RUNTIME DESTINATION .)
install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/raon-stock-launcher.exe\"
                         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/raon-stock.exe\")")
install(TARGETS raon_stock_app RUNTIME DESTINATION ${RAON_INTERNAL} LIBRARY DESTINATION ${RAON_INTERNAL})

set(RAON_QT_PLUGIN_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
set(RAON_QT_PLUGINS
    platforms/qwindows.dll
    platforms/qoffscreen.dll
    styles/qwindowsvistastyle.dll
    imageformats/qgif.dll
    imageformats/qico.dll
    imageformats/qjpeg.dll)
set(raon_plugin_paths)
foreach(p ${RAON_QT_PLUGINS})
  if(EXISTS "${RAON_QT_PLUGIN_DIR}/${p}")
    get_filename_component(sub "${p}" DIRECTORY)
    install(FILES "${RAON_QT_PLUGIN_DIR}/${p}" DESTINATION "${RAON_INTERNAL}/plugins/${sub}")
    list(APPEND raon_plugin_paths "${RAON_QT_PLUGIN_DIR}/${p}")
  elseif(p MATCHES "qwindows.dll$")
    message(WARNING "Qt's Windows platform plugin is missing (${RAON_QT_PLUGIN_DIR}/${p}): the installed program cannot open a window")
  endif()
endforeach()

# Qt's Korean texts come from the build machine's Qt (the same version; .qm files are portable).
find_file(RAON_QT_TRANSLATION qtbase_ko.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(RAON_QT_TRANSLATION)
  install(FILES "${RAON_QT_TRANSLATION}" DESTINATION "${RAON_INTERNAL}/translations")
endif()

foreach(font NanumGothic.ttf NanumGothicBold.ttf NotoColorEmoji.ttf)
  find_file(RAON_FONT_${font} ${font} PATHS /usr/share/fonts/truetype PATH_SUFFIXES nanum noto NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(RAON_FONT_${font})
    install(FILES "${RAON_FONT_${font}}" DESTINATION "${RAON_INTERNAL}/fonts")
  else()
    message(WARNING "Font ${font} not found: the installed program relies on the system's fonts for it")
  endif()
endforeach()

# The DLLs of the program and its plugins that are not Windows' own: found in Qt's folder, the
# cache and the MinGW runtime folders.
get_filename_component(raon_gcc_dll_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE raon_stdcxx_dll
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(raon_stdcxx_dir "${raon_stdcxx_dll}" DIRECTORY)
set(RAON_DLL_DIRS "${QT6_INSTALL_PREFIX}/bin" "${RAON_WIN_PREFIX}/bin" "${raon_stdcxx_dir}" /usr/x86_64-w64-mingw32/lib)
install(CODE "set(raon_app \"$<TARGET_FILE:raon_stock_app>\")
set(raon_plugins \"${raon_plugin_paths}\")
set(raon_dirs \"${RAON_DLL_DIRS}\")
set(raon_internal \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${RAON_INTERNAL}\")
set(raon_data_dir \"${PROJECT_SOURCE_DIR}/data\")
set(raon_qt_conf \"[Paths]\\nPrefix = _internal\\nPlugins = plugins\\nTranslations = translations\\n\")")
install(CODE [[
  cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
  # CMake's own resolver looks DLL names up in lower case, which a Linux file system does not
  # match; the imports are followed here (objdump -p), names compared without case.
  set(raon_known)
  foreach(d IN LISTS raon_dirs)
    file(GLOB dlls "${d}/*.dll")
    foreach(p IN LISTS dlls)
      get_filename_component(n "${p}" NAME)
      string(TOLOWER "${n}" n)
      if(NOT DEFINED raon_dll_${n})
        set(raon_dll_${n} "${p}")
      endif()
    endforeach()
  endforeach()
  set(raon_queue "${raon_app}" ${raon_plugins})
  set(raon_seen)
  set(raon_deps)
  while(raon_queue)
    list(POP_FRONT raon_queue f)
    execute_process(COMMAND x86_64-w64-mingw32-objdump -p "${f}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Cannot read the imports of ${f}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    foreach(line IN LISTS imports)
      string(REGEX REPLACE "DLL Name: " "" n "${line}")
      string(STRIP "${n}" n)
      string(TOLOWER "${n}" n)
      if(n IN_LIST raon_seen)
        continue()
      endif()
      list(APPEND raon_seen "${n}")
      if(DEFINED raon_dll_${n})  # otherwise one of Windows' own
        list(APPEND raon_deps "${raon_dll_${n}}")
        list(APPEND raon_queue "${raon_dll_${n}}")
      endif()
    endforeach()
  endwhile()
  file(MAKE_DIRECTORY "${raon_internal}")
  foreach(dep IN LISTS raon_deps)
    get_filename_component(name "${dep}" NAME)
    message(STATUS "Installing: ${raon_internal}/${name}")
    file(COPY_FILE "${dep}" "${raon_internal}/${name}" ONLY_IF_DIFFERENT)
  endforeach()
  if(NOT EXISTS "${raon_internal}/Qt6Core.dll")
    message(FATAL_ERROR "Qt6Core.dll was not found among the program's libraries")
  endif()

  file(GLOB raon_data RELATIVE "${raon_data_dir}" "${raon_data_dir}/*")
  list(SORT raon_data)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${raon_internal}/raon_data_defaults.zip" --format=zip
                          ${raon_data}
                  WORKING_DIRECTORY "${raon_data_dir}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Could not write ${raon_internal}/raon_data_defaults.zip")
  endif()
  get_filename_component(raon_dir "${raon_internal}" DIRECTORY)
  foreach(name IN LISTS raon_data)
    if(NOT EXISTS "${raon_dir}/${name}")
      file(COPY_FILE "${raon_data_dir}/${name}" "${raon_dir}/${name}")
    endif()
  endforeach()
  if(NOT EXISTS "${raon_dir}/qt.conf")
    file(WRITE "${raon_dir}/qt.conf" "${raon_qt_conf}")
  endif()
]])
